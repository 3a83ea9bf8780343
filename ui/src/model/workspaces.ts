// The workspaces the account and its move view list: what "workspaces_list" and
// "workspace_organisations" answer.

export interface Listed {
  id: string;
  name: string;
  organisation: string | null;
  organisation_id: string | null;
  unsent: boolean;
}

export interface WorkspaceList {
  current: string;
  server: string | null;
  offline: boolean;
  error: string | null;
  busy: boolean;
  workspaces: Listed[];
}

export interface Organisation {
  id: string;
  name: string;
}
