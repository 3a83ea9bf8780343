// An exported file as the user keeps it: through the save panel in the desktop app, as a
// download in a browser.

import type { Client } from '../api/client';

export async function saveExport(client: Client, file: { file_name: string; content: string }, type: string): Promise<void> {
  if (client.insideShell) {
    await client.call('file_save', { file_name: file.file_name, content: file.content, base64: false });
    return;
  }
  const url = URL.createObjectURL(new Blob([file.content], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = file.file_name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
