// Hands back every "probe" event it hears, and on "ask" calls the command the payload names and hands
// back how the call settled.
const api = window.__VELLOQUENT__;
api.listen('probe', (e) => { api.invoke('heard', { payload: e.payload }); });
api.listen('ask', async (e) => {
  try {
    const value = await api.invoke(e.payload);
    api.invoke('settled', { ok: true, value: value });
  } catch (error) {
    api.invoke('settled', { ok: false, value: error });
  }
});
api.invoke('ready');
