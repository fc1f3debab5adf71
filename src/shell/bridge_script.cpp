/*
 * Builds two JavaScript texts for the page: one installs the bridge, the other calls into it. In
 * the page, `invoke` posts a JSON text and settles its promise from the reply, passing a carried
 * view through `place`, which replaces the shared `held` view and revision that later changes
 * build on. `listen` files handlers by event name, and `deliver` runs a copy of that set, so a
 * handler may unsubscribe during delivery and one that throws does not stop the rest. Events reach
 * `deliver` only in a document where the first script has already run.
 */
#include "shell/bridge_script.h"

#include "core/json.h"

namespace tambolin::gtk {
namespace {

// The replies are JSON texts {"ok":true,"value":...} or {"ok":false,"error":"..."}: the promise
// is rejected with the plain error text, never an Error wrapper. A reply whose value carries a
// library view names it in "view" (app/page_views.h): with "base", the view's place holds only
// the changes against the view of that revision, which the script keeps, and the view is built
// again from them; the parts that did not change are the objects the page already has.
constexpr std::string_view kBridgeBody = R"JS(
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tambolin;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const define = Object.defineProperty;
  const random = crypto.getRandomValues.bind(crypto);
  const listeners = new Map();

  // This document's name towards the shell, which keeps what each page holds of the view.
  const newPage = () => {
    const words = random(new Uint32Array(4));
    let name = '';
    for (let i = 0; i < words.length; i += 1) name += words[i].toString(16).padStart(8, '0');
    return name;
  };
  let page = newPage();
  // The last library view received, with its revision.
  let held = null;

  // An own member, whatever its name ('__proto__' included), as JSON.parse makes it.
  const setMember = (object, name, value) =>
    define(object, name, { value, writable: true, enumerable: true, configurable: true });

  const rebuild = (base, changes) => {
    const view = {};
    for (let i = 0; i < changes.length; i += 1) {
      const entry = changes[i];
      const name = entry[0];
      if (entry.length === 1) {
        setMember(view, name, base[name]);
      } else if (entry.length === 2) {
        setMember(view, name, entry[1]);
      } else {
        const earlier = base[name];
        const elements = entry[2];
        const list = [];
        for (let k = 0; k < elements.length; k += 1) {
          const element = elements[k];
          list.push(typeof element === 'number' ? earlier[element] : element[0]);
        }
        setMember(view, name, list);
      }
    }
    return view;
  };

  // The value with the whole view in its place; the view becomes the held one.
  const place = (value, carried) => {
    const at = carried.at;
    let view = at === null ? value : value[at];
    if (carried.base !== undefined) {
      if (held === null || held.rev !== carried.base) throw new Error('view');
      view = rebuild(held.view, view);
    }
    held = { rev: carried.rev, view };
    if (at === null) return view;
    setMember(value, at, view);
    return value;
  };

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let message;
    try {
      // The arguments go as a text of their own: arguments that cannot be read then still
      // leave the command's name readable.
      message = stringify({ secret, page, command: String(command), args: stringify(args === undefined ? {} : args) });
    } catch (error) { reject(String(error && error.message !== undefined ? error.message : error)); return; }
    post(message).then((text) => {
      let reply;
      try { reply = parse(text); } catch (error) { reject(String(error)); return; }
      if (!reply.ok) { reject(reply.error); return; }
      if (reply.view === undefined) { resolve(reply.value); return; }
      let value;
      try {
        value = place(reply.value, reply.view);
      } catch (error) {
        // Changes against a view this page does not hold: under a new name the page is sent
        // whole views again.
        held = null;
        page = newPage();
        reject(lost);
        return;
      }
      resolve(value);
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

// The text is one function called at once: its scope keeps `secret` and `lost` out of the page's
// globals, and it makes the body's early `return` legal when the message channel is missing. The
// secret is pasted between single quotes unescaped, so it must hold no quote, backslash or line
// break.
std::string bridge_script(std::string_view secret, std::string_view lost_text) {
  std::string script = "(() => {\n  const secret = '";
  script += secret;  // a UUID: letters, digits and hyphens only
  script += "';\n  const lost = ";
  // Written as JSON, the text brings its own quotes and escapes, so a quote inside it cannot end
  // the literal.
  script += to_json_text(Json(std::string(lost_text)));
  script += ';';
  // The body reads `secret` and `lost` by name, so both must be declared in this same scope. An
  // example of its `rebuild`: on the base {"a":1,"b":["x","y","z"]}, the changes
  // [["a"],["n",7],["b",0,[2,["w"]]]] give {"a":1,"n":7,"b":["z","w"]}. A bare number picks an
  // element of the earlier list, a wrapped one is new, and a member that no entry names is
  // dropped.
  script += kBridgeBody;
  script += "})();\n";
  return script;
}

// Both arguments are pasted as source, so the name must come with its JSON quotes: "tick" and
// {"n":1} end as deliver("tick", {"n":1}).
std::string event_delivery_script(std::string_view event_json, std::string_view payload_json) {
  // Where the bridge was not installed the entry is undefined, and the event is dropped without an
  // error. The function scope lets the script run again and again without declaring `deliver`
  // twice.
  std::string script = "(() => { const deliver = window.__TAMBOLIN_EMIT__; if (deliver) deliver(";
  script += event_json;
  script += ", ";
  script += payload_json;
  script += "); })();";
  return script;
}

}  // namespace tambolin::gtk
