const api = window.__VELLOQUENT__;

// What the sandboxed subframe (an origin of its own) managed to do.
const fromFrame = new Promise((resolve) => {
  window.addEventListener('message', (e) => { if (e.data && e.data.frame) resolve(e.data); });
});
const frame = document.createElement('iframe');
frame.setAttribute('sandbox', 'allow-scripts allow-popups allow-top-navigation');
frame.src = '/frame.html';

document.body.appendChild(frame);

(async () => {
  const report = {};
  try {
    const s = await api.invoke('get_settings');
    report.language_before = s.language;
    s.language = 'en-us';
    s.polish_mode = false;
    s.direct_typing = false;
    await api.invoke('save_settings', { settings: s });
    const history = await api.invoke('get_history');
    report.texts_before = history.map((e) => e.text);
    const withRecording = history.find((e) => e.audio_path);
    const withoutRecording = history.find((e) => !e.audio_path);
    await api.invoke('delete_history_entry', { id: withoutRecording.id });
    try { report.retry = await api.invoke('retry_transcription', { id: withRecording.id }); } catch (e) { report.retry_error = String(e); }
    try { await api.invoke('delete_history_entry', { id: 1.5 }); } catch (e) { report.fraction_error = String(e); }
    await api.invoke('save_overlay_position', { x: 100000, y: -5 });
    report.texts_after = (await api.invoke('get_history')).map((e) => e.text);
  } catch (e) {
    report.error = String(e);
  }
  report.frame = await fromFrame;
  await api.invoke('report', report);
})();
