// An exported file handed to the user: through the save panel in the desktop app; in a browser,
// as a download.

import type { Client } from '../../api/client';

export interface ExportAnswer {
  file_name: string;
  content: string;
}

export async function saveExport(client: Client, file: ExportAnswer, type: string): Promise<void> {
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
