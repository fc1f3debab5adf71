#include "shell/bridge_script.h"

namespace tambolin::gtk {
namespace {

// The replies are JSON texts {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise
// is rejected with the plain error text, never an Error wrapper.
constexpr std::string_view kBridgeBody = R"JS(
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tambolin;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let message;
    try {
      // The arguments go as a text of their own: arguments that cannot be read then still
      // leave the command's name readable.
      message = stringify({ secret, command: String(command), args: stringify(args === undefined ? {} : args) });
    } catch (error) { reject(String(error && error.message !== undefined ? error.message : error)); return; }
    post(message).then((text) => {
      let reply;
      try { reply = parse(text); } catch (error) { reject(String(error)); return; }
      if (reply.ok) resolve(reply.value); else reject(reply.error);
    }, (error) => reject(String(error && error.message !== undefined ? error.message : error)));
  });

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    const entry = (payload) => handler({ event: name, payload });
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  };

  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry(payload); } catch (error) { console.error(error); }
    }
  };

  Object.defineProperty(window, '__TAMBOLIN_EMIT__', { value: deliver });
  Object.defineProperty(window, '__TAMBOLIN__', { value: Object.freeze({ invoke, listen }), enumerable: true });
)JS";

}  // namespace

std::string bridge_script(std::string_view secret) {
  std::string script = "(() => {\n  const secret = '";
  script += secret;  // a UUID: letters, digits and hyphens only
  script += "';";
  script += kBridgeBody;
  script += "})();\n";
  return script;
}

std::string event_delivery_script(std::string_view event_json, std::string_view payload_json) {
  std::string script = "(() => { const deliver = window.__TAMBOLIN_EMIT__; if (deliver) deliver(";
  script += event_json;
  script += ", ";
  script += payload_json;
  script += "); })();";
  return script;
}

}  // namespace tambolin::gtk
