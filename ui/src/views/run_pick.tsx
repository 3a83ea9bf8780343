// What a collection run sends: every request of the chosen place, or only those ticked, and the
// data set read from a file on this machine by its path (or pasted as text beside it).

import type { Uuid } from '../api/types';
import { TextField } from '../kit';
import type { PlacedRequest } from './places';
import { RequestPick } from './request_pick';

export function RunPick(props: {
  requests: PlacedRequest[];
  picked: Uuid[] | null;
  onPick: (ids: Uuid[] | null) => void;
  dataPath: string;
  onDataPath: (path: string) => void;
  disabled?: boolean;
}) {
  return (
    <>
      <RequestPick requests={props.requests} picked={props.picked} onPick={props.onPick} disabled={props.disabled} />
      <TextField
        label="Data file path"
        description="A CSV or JSON file on this machine, read when the run starts."
        mono
        placeholder="/path/to/rows.csv"
        value={props.dataPath}
        disabled={props.disabled}
        onInput={props.onDataPath}
        testId="runner-data-path"
      />
    </>
  );
}
