// Applies the kept theme before the first paint, so a dark window never flashes light.
(function () {
  'use strict';
  var theme = 'system';
  try {
    theme = window.localStorage.getItem('quenlade.theme') || 'system';
  } catch (e) {
    // Storage refused: follow the system.
  }
  if (theme !== 'light' && theme !== 'dark') {
    theme = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
