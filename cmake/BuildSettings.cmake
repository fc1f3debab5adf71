# Addresses and identifiers baked into the program. A packager sets the service's own
# addresses at configure time; the program reads no address from the environment or a file.
set(TAMBOLIN_API_BASE "https://service.invalid/api" CACHE STRING
  "Base address of the service's JSON API (its path ends in /api). PLACEHOLDER: set when packaging.")
set(TAMBOLIN_SITE_BASE "https://service.invalid" CACHE STRING
  "Base address of the service's web site (legal pages). PLACEHOLDER: set when packaging.")
set(TAMBOLIN_IDENTITY_BASE "https://identitytoolkit.googleapis.com" CACHE STRING
  "Base address of the identity service")
set(TAMBOLIN_IDENTITY_API_KEY "PLACEHOLDER-set-the-web-api-key-when-packaging" CACHE STRING
  "Web API key of the identity service. PLACEHOLDER: set when packaging.")
set(TAMBOLIN_SECURE_TOKEN_BASE "https://securetoken.googleapis.com" CACHE STRING
  "Base address of the secure-token service")
set(TAMBOLIN_SUPPORT_CHAT "https://wa.me/00000000000" CACHE STRING
  "Support chat address. PLACEHOLDER: set when packaging.")
set(TAMBOLIN_APP_IDENTIFIER "pe.tambolin.app" CACHE STRING
  "Reverse-domain application identifier; names the data folder and must never change")

if(NOT TAMBOLIN_APP_IDENTIFIER MATCHES "^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$")
  # It also names the desktop entry, the icon and the window's class, which must be a
  # reverse-DNS name of letters, digits and underscores.
  message(FATAL_ERROR "TAMBOLIN_APP_IDENTIFIER must be a reverse-DNS name such as pe.tambolin.app")
endif()

# The program's identity. The product name stands in the system's views (the software
# centre, the launcher's comment) and, as the description, repeats itself; the short name is
# the window's title and the desktop's name for the program. The version is the project's.
set(TAMBOLIN_PRODUCT_NAME "Tambolin App Windows")
set(TAMBOLIN_PRODUCT_DESCRIPTION "${TAMBOLIN_PRODUCT_NAME}")
set(TAMBOLIN_SHORT_NAME "Tambolin")
set(TAMBOLIN_COMPANY "tambolin")

if(NOT TAMBOLIN_API_BASE MATCHES "/api$")
  message(FATAL_ERROR "TAMBOLIN_API_BASE must end in /api")
endif()
