// The page's playback module.
export {};
