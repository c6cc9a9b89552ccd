// The key store: API keys live in the platform's protected credential storage, filed under the
// account id, behind the native commands key_store_get / key_store_set / key_store_delete. This
// module alone calls them and alone knows which keys are held, read or still being read; the
// accounts module reaches the keys through its operations. The calls run one after another in
// the order they were made, so a delete followed by a set of the same id (an account re-created
// under its old id) lands in that order.

import { hostInvoke, showToast } from "./base.js";

export let keyStoreChain = Promise.resolve();

export function keyStoreCall(command, args) {
  const call = keyStoreChain.then(() => hostInvoke(command, args));
  keyStoreChain = call.catch(() => {});
  return call;
}

export function keyStoreGet(accountId) {
  return keyStoreCall("key_store_get", { accountId }).then((v) => (typeof v === "string" ? v : null));
}

export function keyStoreSet(accountId, apiKey) {
  return keyStoreCall("key_store_set", { accountId, apiKey });
}

export function keyStoreDelete(accountId) {
  return keyStoreCall("key_store_delete", { accountId });
}

// What the page knows the key store holds, by account id ("" for no key). Ids whose key
// has not been read yet are in keysLoading; their record's apiKey is "" until it arrives.
export const storedKeys = new Map();
export const keysLoading = new Set();
// Keys found in clear in an older stored list that could not be moved to the key store
// yet. They stay where they were until a move succeeds, so a failing key store never
// loses a key; no other key is ever written to local storage.
export const legacyKeys = new Map();
export let keysReady = Promise.resolve();

// Whether the key of account `id` is still being read.
export function keyBeingRead(id) {
  return keysLoading.has(id);
}

// Settles once every key being read at the last load has been read (or could not be).
export function allKeysRead() {
  return keysReady;
}

// The key an older stored list still holds in clear for account `id` (not moved yet), or
// undefined.
export function legacyKeyOf(id) {
  return legacyKeys.get(id);
}

// `site` with its key: while the key store has not yet answered for that account its record has
// no key, so this waits for the answer.
export async function withKeyRead(account) {
  if (account.isGuest || !keysLoading.has(account.id)) return account;
  await keysReady;
  if (storedKeys.has(account.id)) account.apiKey = storedKeys.get(account.id);
  return account;
}

export function keyStoreFailed(error) {
  const message = error && error.message ? error.message : String(error);
  if (message) showToast(message);
}

// How the key store finds the accounts' records and writes their list: {find(id) -> record or
// undefined, write()}; the accounts module gives it when it loads.
let accountList = { find: () => undefined, write: () => {} };

export function useAccountList(list) {
  accountList = list;
}

// Reads the keys of `records` (the stored accounts, just loaded). Keys an older stored list held
// in clear (`legacy`, id -> key) are taken as they are and moved into the key store.
export function loadKeys(records, legacy) {
  storedKeys.clear();
  keysLoading.clear();
  legacyKeys.clear();
  for (const s of records) {
    if (legacy.has(s.id)) {
      s.apiKey = legacy.get(s.id);
      legacyKeys.set(s.id, s.apiKey);
    } else {
      keysLoading.add(s.id);
    }
  }
  keysReady = Promise.all([loadStoredKeys(), migrateLegacyKeys()]).then(() => undefined);
  return keysReady;
}

export function loadStoredKeys() {
  const ids = Array.from(keysLoading);
  return Promise.all(
    ids.map((id) =>
      keyStoreGet(id).then(
        (key) => {
          if (!keysLoading.delete(id)) return; // saved or deleted meanwhile
          storedKeys.set(id, key === null ? "" : key);
          const account = accountList.find(id);
          if (account) account.apiKey = key === null ? "" : key;
        },
        () => {
          // Unreadable: the account shows no key; nothing is written for it.
          keysLoading.delete(id);
        }
      )
    )
  );
}

// Moves keys found in the stored list into the key store; once every move has been
// answered, the list is written back without the keys that moved.
export function migrateLegacyKeys() {
  if (legacyKeys.size === 0) return Promise.resolve();
  return flushLegacyKeys();
}

export function flushLegacyKeys() {
  const moves = Array.from(legacyKeys.entries()).map(([id, key]) =>
    keyStoreSet(id, key).then(
      () => {
        if (legacyKeys.get(id) !== key) return false; // replaced or deleted meanwhile
        legacyKeys.delete(id);
        storedKeys.set(id, key);
        return true;
      },
      (error) => {
        keyStoreFailed(error);
        return false;
      }
    )
  );
  return Promise.all(moves).then((results) => {
    if (results.some(Boolean)) accountList.write();
  });
}

// Writes the key of every account of `records` whose key differs from what the key store holds.
export function syncKeys(records) {
  const writes = [];
  for (const s of records) {
    if (keysLoading.has(s.id) || legacyKeys.has(s.id)) continue;
    const key = s.apiKey;
    if (key === (storedKeys.has(s.id) ? storedKeys.get(s.id) : "")) continue;
    storedKeys.set(s.id, key);
    const call = key === "" ? keyStoreDelete(s.id) : keyStoreSet(s.id, key);
    writes.push(
      call.catch((error) => {
        if (storedKeys.get(s.id) === key) storedKeys.delete(s.id);
        keyStoreFailed(error);
      })
    );
  }
  if (legacyKeys.size > 0) writes.push(flushLegacyKeys());
  return Promise.all(writes).then(() => undefined);
}

// The record of account `id` now carries the key the user gave: it is no longer read or moved.
export function keyGivenHere(id) {
  keysLoading.delete(id);
  legacyKeys.delete(id);
}

// Account `id` is gone: its key too.
export function forgetKey(id) {
  keysLoading.delete(id);
  legacyKeys.delete(id);
  storedKeys.delete(id);
  keyStoreDelete(id).catch(keyStoreFailed);
}
