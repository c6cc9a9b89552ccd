// Failures in the user's words. A native failure comes with a code beside its text (see "Failure
// codes" in docs/host-api.md): the row says in the current language what happened and what to do,
// and keeps the technical text (task.error) for its tooltip and the exports. Failures with no code
// (or one this page does not know) say so in general words.

import { $ } from "./base.js";
import { t } from "./i18n.js";

// Each code's sentence: the dictionary key, and the parameters it takes from the failure's.
// A code's sentence may depend on its parameters (a 413 is a file too large for the service).
export const FAILURE_SENTENCES = Object.freeze({
  "network.resolve": "errOffline",
  "network.connect": "errOffline",
  "network.timeout.connect": "errOffline",
  "network.tls": "errNetwork",
  "network.timeout.stall": "errNetwork",
  "network.timeout.total": "errNetwork",
  "network.reset": "errNetwork",
  "network.other": "errNetwork",
  "proxy.resolve": "errProxy",
  "proxy.refused": "errProxy",
  "proxy.settings": "errProxy",
  "http.status": "errHttp",
  "answer.notJson": "errHttp",
  "answer.tooLarge": "errHttp",
  "redirect.refused": "errHttp",
  "answer.serviceError": "errServiceSaid",
  "service.busy": "errBusy",
  "file.missing": "errFile",
  "file.notRegular": "errFile",
  "file.unreadable": "errFile",
  "file.notImage": "errFile",
  "file.changedWhileSent": "errFileChanged",
  "location.notRemoved": "errLocation",
  "address.notAllowed": "errAccount",
  "settings.guest": "errAccount",
});

// The placeholders each sentence takes, in order (also the dictionary rules' table).
export const FAILURE_PLACEHOLDERS = Object.freeze({
  errOffline: ["host"],
  errHttp: ["status"],
  errServiceSaid: ["message"],
  errBusy: ["attempts"],
});

// The short reason of each sentence, for a batch's summary ("8 failed: no connection").
export const FAILURE_REASONS = Object.freeze({
  errOffline: "reasonOffline",
  errNetwork: "reasonNetwork",
  errProxy: "reasonNetwork",
  errTooLarge: "reasonTooLarge",
  errHttp: "reasonService",
  errServiceSaid: "reasonService",
  errBusy: "reasonBusy",
  errFile: "reasonFile",
  errFileChanged: "reasonFile",
  errLocation: "reasonFile",
  errAccount: "reasonOther",
  errOther: "reasonOther",
});

// The dictionary key of a failure's sentence.
export function failureSentenceKey(code, params) {
  const status = params && Number.isSafeInteger(params.status) ? params.status : null;
  if (code === "http.status" && status === 413) return "errTooLarge";
  if (code === "http.status" && (status === 429 || status === 503)) return "errBusy";
  if (typeof code === "string" && Object.prototype.hasOwnProperty.call(FAILURE_SENTENCES, code)) {
    return FAILURE_SENTENCES[code];
  }
  return "errOther";
}

export function paramText(params, name) {
  const value = params ? params[name] : undefined;
  return typeof value === "string" || Number.isFinite(value) ? String(value) : "";
}

// The dictionary key and the placeholders' values of a failure's sentence. A sentence whose
// parameter the failure lacks falls back to the general one of its kind.
export function failureSentenceParts(code, params) {
  let key = failureSentenceKey(code, params);
  if (key === "errBusy" && !Number.isSafeInteger(params && params.attempts)) key = "errHttp";
  if (key === "errOffline" && paramText(params, "host") === "") key = "errNetwork";
  if (key === "errServiceSaid" && paramText(params, "message").trim() === "") key = "errHttp";
  if (key === "errHttp" && paramText(params, "status") === "") key = "errOther";
  const values = {};
  for (const name of FAILURE_PLACEHOLDERS[key] || []) values[name] = paramText(params, name);
  return { key, values };
}

// The failure's sentence in the current language.
export function failureSentence(code, params) {
  const { key, values } = failureSentenceParts(code, params);
  return t(key, values);
}

// A task's failure as the row shows it. A failure known only by its text (a row brought back from
// an earlier window, whose record keeps no code) shows that text, as it always did.
export function taskFailureSentence(task) {
  if (!task.errorCode && task.error) return task.error;
  return failureSentence(task.errorCode, task.errorParams);
}

// A failed row's tooltip: the whole sentence (the cell may cut it short), then the technical text.
export function failureTitle(task) {
  if (task.status !== "err" && !task.error) return null;
  const sentence = taskFailureSentence(task);
  return task.error && task.error !== sentence ? sentence + "\n" + task.error : sentence;
}

// The code and parameters of an upload's answer, or of a rejected call's Error; the code "" when
// it names none (a history record, a failure of the page's own).
export function failureCodeOf(source) {
  const code = source && typeof source.errorCode === "string" ? source.errorCode : "";
  const params = source && source.errorParams && typeof source.errorParams === "object" ? source.errorParams : null;
  return { code, params };
}

// The summary's failure part, "" to hide it. The whole text is its tooltip (a narrow window cuts it).
export function showFailureSummary(text) {
  const el = $("failureSummary");
  if (el.textContent !== text) {
    el.textContent = text;
    el.title = text;
  }
  el.classList.toggle("hidden", text === "");
}

// "N failed: reason" for the failed rows, the reason the commonest among them; "" with none.
export function failureSummaryText(list) {
  const counts = new Map();
  let failed = 0;
  for (const task of list) {
    if (task.status !== "err") continue;
    failed++;
    const reason = FAILURE_REASONS[failureSentenceKey(task.errorCode, task.errorParams)] || "reasonOther";
    counts.set(reason, (counts.get(reason) || 0) + 1);
  }
  if (failed === 0) return "";
  let commonest = "reasonOther";
  let most = 0;
  for (const [reason, count] of counts) {
    if (count > most) {
      commonest = reason;
      most = count;
    }
  }
  return t("failureSummary", { count: failed, reason: t(commonest) });
}
