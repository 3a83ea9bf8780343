// The cookies and the client certificates: what the requests carry besides themselves, on one
// screen.

import { createSignal } from 'solid-js';
import { Tabs } from '../../kit';
import type { AppState } from '../../state';
import { CertificatesScreen } from './certificates';
import { CookiesScreen } from './cookies';

export function CookiesAndCertificates(props: { state: AppState; onClose: () => void }) {
  const [which, setWhich] = createSignal<'cookies' | 'certificates'>('cookies');
  return (
    <div class="f-screen-tabs">
      <Tabs
        label="Cookies and certificates"
        value={which()}
        onChange={setWhich}
        class="f-screen-switch"
        items={[
          { value: 'cookies', label: 'Cookies', testId: 'open-cookies-tab', content: () => <CookiesScreen state={props.state} onClose={props.onClose} /> },
          { value: 'certificates', label: 'Certificates', testId: 'open-certificates', content: () => <CertificatesScreen state={props.state} onClose={props.onClose} /> },
        ]}
      />
    </div>
  );
}

