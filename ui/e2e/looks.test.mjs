// The requests, their answers and the sessions, in both themes and at two window sizes, and the
// frame at small sizes (looks.mjs says what is checked).

import { describeLooks, REQUEST_STATES } from './looks.mjs';

describeLooks('every screen, both themes, two sizes: requests and sessions', REQUEST_STATES, { frame: true });
