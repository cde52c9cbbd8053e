const api = window.__VELLOQUENT__;

// The first document checks the bridge, then asks for a reply it will never see and loads the
// second document, whose own first call must not be settled by that stale reply.
async function firstDocument() {
  // The first call of each document has the same number: only the document's nonce tells them apart.
  api.invoke('held').then((v) => api.invoke('stale_settled', { v: v }));
  const report = {};
  try { report.echo = await api.invoke('echo', { a: 1, s: 'x' }); } catch (e) { report.echo_error = String(e); }
  try { await api.invoke('no_such'); report.unknown = 'answered'; } catch (e) { report.unknown = String(e); }
  try { await api.invoke('fails'); report.fails = 'answered'; } catch (e) { report.fails = String(e); }
  try { report.index_status = (await fetch('/test.html')).status; } catch (e) { report.index_status = String(e); }
  try { report.missing_status = (await fetch('/missing.js')).status; } catch (e) { report.missing_status = String(e); }
  try { await api.clipboard.writeText('from page'); report.clipboard = 'ok'; } catch (e) { report.clipboard = String(e); }
  try { report.module = (await import('/module.js')).answer; } catch (e) { report.module = String(e); }
  try { report.scale = await api.window.scaleFactor(); } catch (e) { report.scale = String(e); }
  try { report.position = await api.window.outerPosition(); } catch (e) { report.position = String(e); }
  report.inline_script_ran = window.__inlineRan === true;
  await new Promise(async (resolve) => {
    await api.listen('pong', (e) => { report.event = e.payload; resolve(); });
    await api.invoke('emit_pong', {});
  });
  // Emitted by the host before this page had loaded, heard by a listener registered only now.
  report.early = await new Promise((resolve) => {
    const got = [];
    api.listen('early', (e) => { got.push(e.payload); if (got.length === 2) resolve(got); });
  });
  await api.invoke('report', report);
  window.location.href = '/test.html?second';
}

async function secondDocument() {
  const settled = await api.invoke('held2');
  await api.invoke('second', { settled: settled });
  await api.window.onMoved((e) => { api.invoke('moved', e.payload); });
  // A script's navigation to another origin neither loads here nor reaches the browser; the page stays.
  setInterval(() => { api.invoke('still_here'); }, 100);
  window.location.href = 'https://example.invalid/elsewhere';
}

if (window.location.search === '?second') { secondDocument(); } else { firstDocument(); }
