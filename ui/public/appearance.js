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
    // Inside the desktop shell, the look its window is painted with (the kept appearance, else the
    // desktop's), which the web view may not have passed on to the page yet.
    var look = window.__quenladeLook;
    theme = look === 'light' || look === 'dark' ? look : window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
