import './styles/app.css';
import { reportUnsaved } from './lib/ipc';
import { createAppStores } from './lib/stores/context';
import { mountApp } from './mount';

// The web fonts are requested without holding up the first paint: the page shows at once in the
// fallback fonts and swaps them in when (and if) the font service answers.
for (const link of document.querySelectorAll<HTMLLinkElement>('link[data-webfonts]')) link.media = 'all';

const stores = createAppStores({ onUnsavedChange: reportUnsaved });
mountApp(document, stores);

// Browser tests ask for their hook before the page starts; nothing else sets this flag.
if ((window as Window & { __CV_TEST_HOOK__?: boolean }).__CV_TEST_HOOK__ === true)
  void import('./testhook').then((hook) => hook.installTestHook(stores));
