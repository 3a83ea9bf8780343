// The environments, the tree's dialogs, every screen of the frame and the overlays, in both themes
// and at two window sizes (looks.mjs says what is checked).

import { describeLooks, SCREEN_STATES } from './looks.mjs';

describeLooks('every screen, both themes, two sizes: the screens', SCREEN_STATES);
