// A stand-in for the shell's bridge, for tests of the page alone: every command call is
// recorded and stays pending until the test settles it through window.__fakeBridge.
(() => {
  const calls = [];
  const invoke = (command, args) => new Promise((resolve, reject) => {
    calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)),
                 resolve, reject, settled: false });
  });
  // Settles the oldest pending call of `command`; answers its arguments, or undefined if none.
  const settle = (command, ok, value) => {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) return undefined;
    call.settled = true;
    if (ok) call.resolve(value); else call.reject(value);
    return call.args;
  };
  const names = () => calls.map((c) => c.command);
  const pending = () => calls.filter((c) => !c.settled).map((c) => c.command);
  window.__fakeBridge = { settle, names, pending };
  window.__TAMBOLIN__ = Object.freeze({ invoke, listen: () => Promise.resolve(() => {}) });
})();
