// The host script's body: it defines window.tolvaHost in the application's own pages. The native
// side (host_script.cpp) compiles this file in and wraps it as
//
//   (() => {
//     if (window !== window.top) return;
//     const transport = TRANSPORT;<this file>})();
//
// TRANSPORT being a JavaScript expression, evaluated once at document start, that yields a function
// taking the message text and returning a promise of the answer's JSON text. `transport` is thus
// the one name this file uses without defining it.
//
// Everything the object needs is taken at document start, before any page script runs, so a page
// that later replaces JSON, Promise or the transport cannot change how calls travel.
  'use strict';
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;
  const toText = String;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const UrlCtor = URL;
  const openable = ['http:', 'https:', 'mailto:', 'tel:'];

  // A failure the native side answered as [null, [], {message, errorCode, errorParams}].
  function codedError(failure) {
    const error = new ErrorCtor(toText(failure.message));
    error.errorCode = typeof failure.errorCode === 'string' ? failure.errorCode : 'other';
    if (failure.errorParams !== null && typeof failure.errorParams === 'object')
      error.errorParams = failure.errorParams;
    return error;
  }

  function toError(failure) {
    if (failure instanceof ErrorCtor) return failure;
    const message = failure !== null && typeof failure === 'object' && 'message' in failure
        ? failure.message : failure;
    return new ErrorCtor(toText(message));
  }

  function call(kind, name, args) {
    let text;
    try {
      text = stringify({kind, name: toText(name), args: args === undefined ? {} : args});
    } catch (failure) {
      return PromiseCtor.reject(toError(failure));
    }
    return new PromiseCtor((resolve, reject) => {
      let pending;
      try {
        pending = transport(text);
      } catch (failure) {
        reject(toError(failure));
        return;
      }
      // The answer is [value, events]: the events the native side had waiting for the page are
      // handed out first, so they always come before the call settles.
      PromiseCtor.resolve(pending).then((answer) => {
        let got;
        try {
          got = parse(answer);
        } catch (failure) {
          reject(toError(failure));
          return;
        }
        if (!isArray(got)) {
          reject(new ErrorCtor('malformed host answer'));
          return;
        }
        emitAll(got[1]);
        if (got.length > 2 && got[2] !== null && typeof got[2] === 'object') {
          reject(codedError(got[2]));
          return;
        }
        resolve(got[0]);
      }, (failure) => reject(toError(failure)));
    });
  }

  // One set of handlers per event channel: "drag" (onDragDrop), "upload" (onUploadEvent),
  // "history" (onHistoryEvent), "app" (onAppEvent: paths to open, close requests).
  const handlers = {drag: new Set(), upload: new Set(), history: new Set(), app: new Set()};

  function subscriber(channel, name) {
    return (handler) => {
      if (typeof handler !== 'function') throw new TypeErrorCtor(name + ' needs a function');
      const entry = {handler};
      handlers[channel].add(entry);
      return () => { handlers[channel].delete(entry); };
    };
  }
  const onDragDrop = subscriber('drag', 'onDragDrop');
  const onUploadEvent = subscriber('upload', 'onUploadEvent');
  const onHistoryEvent = subscriber('history', 'onHistoryEvent');
  const onAppEvent = subscriber('app', 'onAppEvent');

  function emit(channel, payload) {
    if (channel !== 'drag' && channel !== 'upload' && channel !== 'history' && channel !== 'app') return;
    for (const entry of [...handlers[channel]]) {
      try {
        entry.handler(payload);
      } catch (failure) {
        console.error(failure);
      }
    }
  }

  // [[channel, payload], ...], in order.
  function emitAll(events) {
    if (!isArray(events)) return;
    for (let i = 0; i < events.length; i++) {
      if (isArray(events[i])) emit(events[i][0], events[i][1]);
    }
  }

  const op = (name, args) => call('op', name, args);
  const openUrl = (url) => op('opener:openUrl', {url: toText(url)});
  const host = freeze({
    invoke: (command, args) => call('command', command, args),
    op,
    onDragDrop,
    onUploadEvent,
    onHistoryEvent,
    onAppEvent,
    // The upload events this host sends; uploadStarted only to calls that ask with reportStart.
    uploadEvents: freeze(['uploadStarted', 'uploadProgress', 'uploadRetry']),
    dialog: freeze({
      open: (options) => op('dialog:open', options === undefined ? {} : options),
      save: (options) => op('dialog:save', options === undefined ? {} : options),
      message: (text) => op('dialog:message', {text: toText(text)}),
    }),
    openUrl,
    app: freeze({version: () => op('app:version', {}), dataFolders: () => op('app:dataFolders', {})}),
    __emit: emit,
    __emitAll: emitAll,
  });
  Object.defineProperty(window, 'tolvaHost',
                        {value: host, writable: false, enumerable: false, configurable: false});

  // alert() shows the native message box and returns at once.
  window.alert = function alert(message) {
    host.dialog.message(message === undefined ? '' : toText(message)).catch(() => {});
  };

  // The page cannot close its window: only the user (or, in test builds, the driver) does.
  window.close = function close() {};

  // A primary click (no Alt or Meta, not handled by the page) on a link that opens in a new window,
  // or made with Ctrl or Shift, goes to the system's handler when the address may be opened there.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const start = event.target instanceof Element ? event.target
        : (event.target && event.target.parentElement);
    const link = start && start.closest('a[href], area[href]');
    if (!link || !(link instanceof HTMLAnchorElement || link instanceof HTMLAreaElement)) return;
    const base = document.querySelector('base[target]');
    const target = link.getAttribute('target') !== null ? link.target : (base ? base.target : '');
    if (target.toLowerCase() !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new UrlCtor(link.href);
    } catch (failure) {
      return;
    }
    if (!openable.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.href).catch(() => {});
  });
