// Loads the browser's locale data on a thread of its own. The engine keeps that data for the
// whole process, so the page's own look-ups of the same language find it loaded: made on the
// page's thread, the first of them held it 45 to 65 ms in one task.

const language = self.navigator?.language || 'en-US';
try {
  Intl.DateTimeFormat.supportedLocalesOf([language]);
  new Intl.Locale(language).maximize();
} catch {
  // A language the engine does not know: the library falls back as it would have.
}
(self as unknown as Worker).postMessage(null);
