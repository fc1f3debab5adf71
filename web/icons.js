// The page's short icon names and the Tabler Icons glyph each one draws.
const glyphs = Object.freeze({
  eye: 'eye',
  loader: 'loader-2',
  whatsapp: 'brand-whatsapp',
  bell: 'bell',
  settings: 'settings',
  check: 'check',
  grip: 'grip-vertical',
  user: 'user',
  chevronDown: 'chevron-down',
  download: 'download',
  dots: 'dots-vertical',
  search: 'search',
  adjust: 'adjustments-horizontal',
  plus: 'plus',
  play: 'player-play',
  pause: 'player-pause',
  stop: 'player-stop',
  lyrics: 'file-music',
  trash: 'trash',
  lock: 'lock',
  wave: 'wave-sine',
  disc: 'disc',
  comet: 'comet',
  volume: 'volume',
  info: 'info-circle',
  logout: 'logout',
  music: 'music',
  x: 'x',
});

// Markup of one icon, hidden from assistive technology; an unknown name draws "info-circle".
export function icon(name, size = 22) {
  const glyph = Object.hasOwn(glyphs, name) ? glyphs[name] : 'info-circle';
  return `<i class="ti ti-${glyph} icon size-${size}" aria-hidden="true"></i>`;
}
