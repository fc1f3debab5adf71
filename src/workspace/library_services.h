#pragma once
// What the home view needs of the audio side: the offline copy of the home record and whether
// each imported track's copy is on this PC.
#include "library/local_availability.h"
#include "library/offline_home.h"
