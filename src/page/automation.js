// The page's names on the global object, for automation only.
//
// End-to-end tests, benchmarks and the Node tests reach the page by name (`tasks`,
// `enqueueFiles`, `clearTasks`, `renderTasksFull`, `updateStats`, `applyLanguage`, `LANGUAGES`,
// `sites` and every other export of the page's modules). A page driven by automation (a test
// build run by WebKitWebDriver, where navigator.webdriver is true) gets each export as a property
// of the global object that reads the module's live binding; assigning to one goes through the
// module's setter for it (`setTasks` for `tasks`), and is refused where the module has none.
// A page that no automation drives gets none of them.

import * as about from "./about.js";
import * as accounts from "./accounts.js";
import * as actions from "./actions.js";
import * as base from "./base.js";
import * as configTokens from "./config_tokens.js";
import * as desktop from "./desktop.js";
import * as failures from "./failures.js";
import * as formats from "./formats.js";
import * as history from "./history.js";
import * as i18n from "./i18n.js";
import * as keyStore from "./key_store.js";
import * as queue from "./queue.js";
import * as rowWindow from "./row_window.js";
import * as sources from "./sources.js";
import * as store from "./store.js";
import * as table from "./table.js";
import * as uploadOptions from "./upload_options.js";

const MODULES = [
  base, store, rowWindow, formats, i18n, failures, keyStore, accounts, uploadOptions, configTokens, table, queue,
  sources, actions, history, desktop, about,
];

// The upload list as automation sees it: the store's own array, whose edits in place (a test
// pushing rows) tell the store to count the list afresh. One view per array, so that `tasks`
// reads as the same object until the list is replaced.
const listViews = new WeakMap();

function listView(list) {
  let view = listViews.get(list);
  if (view === undefined) {
    const edited = () => store.editedOutside();
    view = new Proxy(list, {
      set(target, key, value, receiver) {
        edited();
        return Reflect.set(target, key, value, receiver);
      },
      deleteProperty(target, key) {
        edited();
        return Reflect.deleteProperty(target, key);
      },
    });
    listViews.set(list, view);
  }
  return view;
}

// Names whose reading or replacing is more than the module's binding and setter.
const SPECIAL = {
  tasks: { get: () => listView(store.tasks), set: (list) => store.replaceTasks(list, true) },
};

function setterName(name) {
  return "set" + name[0].toUpperCase() + name.slice(1);
}

// Names the page had before it called every account an account ("site" in code), which tests and
// outside checks still use: each reads and replaces what its new name does.
const FORMER_NAMES = {
  STORAGE_KEY_SITES: "STORAGE_KEY_ACCOUNTS",
  sites: "accounts",
  activeSiteId: "activeAccountId",
  setSites: "setAccounts",
  setActiveSiteId: "setActiveAccountId",
  parseStoredSites: "parseStoredAccounts",
  storedSitesText: "storedAccountsText",
  writeSitesList: "writeAccountsList",
  loadSites: "loadAccounts",
  persistSites: "persistAccounts",
  saveSites: "saveAccounts",
  getActiveSite: "getActiveAccount",
  renderSiteSelect: "renderAccountSelect",
  renderSiteList: "renderAccountList",
  siteFormTitle: "accountFormTitle",
  renderSiteFormTitle: "renderAccountFormTitle",
  siteFormProblems: "accountFormProblems",
  resetSiteForm: "resetAccountForm",
  editSite: "editAccount",
  upsertSite: "upsertAccount",
  removeSite: "removeAccount",
  deleteSite: "deleteAccount",
  siteToDelete: "accountToDelete",
  askDeleteSite: "askDeleteAccount",
  confirmDeleteSite: "confirmDeleteAccount",
  cancelDeleteSite: "cancelDeleteAccount",
  onSiteListClick: "onAccountListClick",
  onSiteFieldInvalid: "onAccountFieldInvalid",
  onSiteFieldInput: "onAccountFieldInput",
  onSiteFormSubmit: "onAccountFormSubmit",
  onSiteSelectChange: "onAccountSelectChange",
  siteFromToken: "accountFromToken",
  isGuestSite: "isGuestAccount",
  activeSiteForBatch: "activeAccountForBatch",
};

export function exposeForAutomation(target) {
  const seen = new Set();
  for (const module of MODULES) {
    for (const name of Object.keys(module)) {
      // Two modules exporting one name would hide one of them.
      if (seen.has(name)) throw new Error("two page modules export " + name);
      seen.add(name);
      if (Object.prototype.hasOwnProperty.call(SPECIAL, name)) {
        Object.defineProperty(target, name, { configurable: true, enumerable: false, ...SPECIAL[name] });
        continue;
      }
      const setter = module[setterName(name)];
      Object.defineProperty(target, name, {
        configurable: true,
        enumerable: false,
        get: () => module[name],
        set: (value) => {
          if (typeof setter !== "function") throw new TypeError(name + " cannot be replaced");
          setter(value);
        },
      });
    }
  }
  for (const [former, name] of Object.entries(FORMER_NAMES)) {
    Object.defineProperty(target, former, Object.getOwnPropertyDescriptor(target, name));
  }
}

if (typeof navigator !== "undefined" && navigator.webdriver === true) exposeForAutomation(globalThis);
