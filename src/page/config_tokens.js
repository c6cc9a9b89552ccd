// Config tokens: an account's settings as one line of text to pass on, and back.

import { $, newId, showToast } from "./base.js";
import { allKeysRead, keyBeingRead } from "./key_store.js";
import {
  apiUrlProblem, currentAccountId, getActiveAccount, saveAccounts, showFieldProblem, upsertAccount,
} from "./accounts.js";
import { t } from "./i18n.js";

// ---------------------------------------------------------------------------
// Config tokens
// ---------------------------------------------------------------------------
//
// A token is the Base64 text of the UTF-8 bytes of the compact JSON object
// {"name", "apiUrl", "apiKey", "albumId"}, in that order.

export function encodeConfigToken(account) {
  const json = JSON.stringify({
    name: account.name,
    apiUrl: account.apiUrl,
    apiKey: account.apiKey,
    albumId: account.albumId || "",
  });
  const bytes = new TextEncoder().encode(json);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// Returns {name, apiUrl, apiKey, albumId} or null for a token that is not forgiving
// Base64, not strict UTF-8, not a JSON object, or lacks a non-empty text apiUrl or apiKey.
// name and albumId, when present and not null, must be text as well.
export function decodeConfigToken(text) {
  let binary;
  try {
    binary = atob(String(text));
  } catch (_) {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  let json;
  try {
    json = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch (_) {
    return null;
  }
  let data;
  try {
    data = JSON.parse(json);
  } catch (_) {
    return null;
  }
  if (data === null || typeof data !== "object" || Array.isArray(data)) return null;
  const optionalText = (v) => v === undefined || v === null || typeof v === "string";
  if (typeof data.apiUrl !== "string" || data.apiUrl === "") return null;
  if (typeof data.apiKey !== "string" || data.apiKey === "") return null;
  if (!optionalText(data.name) || !optionalText(data.albumId)) return null;
  return {
    name: data.name || "",
    apiUrl: data.apiUrl,
    apiKey: data.apiKey,
    albumId: data.albumId || "",
  };
}

// A new account from a decoded token: a fresh id; the default name when it has none.
export function accountFromToken(token) {
  return {
    id: newId(),
    name: token.name !== "" ? token.name : t("importedSiteDefaultName"),
    apiUrl: token.apiUrl,
    apiKey: token.apiKey,
    albumId: token.albumId,
  };
}

export function writeClipboardText(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    return navigator.clipboard.writeText(text);
  }
  return Promise.reject(new Error("clipboard unavailable"));
}

export async function exportConfigToken() {
  if (getActiveAccount().isGuest) {
    showToast(t("toastGuestNoExport"));
    return;
  }
  // The clipboard takes text only while the click is being handled, so the token is
  // written at once unless the account's key is still being read.
  if (keyBeingRead(currentAccountId())) await allKeysRead();
  const account = getActiveAccount();
  if (account.isGuest) {
    showToast(t("toastGuestNoExport"));
    return;
  }
  try {
    await writeClipboardText(encodeConfigToken(account));
  } catch (_) {
    return;
  }
  showToast(t("toastTokenCopied"));
}

export function importConfigToken() {
  const input = $("configTokenInput");
  const text = input.value.trim();
  if (!text) return;
  const token = decodeConfigToken(text);
  if (!token) {
    showToast(t("toastTokenInvalid"));
    return;
  }
  const problem = apiUrlProblem(token.apiUrl);
  showFieldProblem("configTokenInput", problem);
  if (problem) return;
  upsertAccount(accountFromToken(token));
  saveAccounts();
  input.value = "";
  showToast(t("toastTokenImported"));
}
