// The import dialog, the export menu and the file saver, fetched the first time one is used:
// the first view shows none of them.

import type { Client } from '../../api/client';
import { later } from '../../frame/later';

const transfer = () => import('./transfer');

export const ImportDialog = later(transfer, (m) => m.ImportDialog);
export const ExportMenu = later(transfer, (m) => m.ExportMenu);

export function saveFile(client: Client, fileName: string, content: string, type: string): Promise<void> {
  return transfer().then((m) => m.saveFile(client, fileName, content, type));
}
