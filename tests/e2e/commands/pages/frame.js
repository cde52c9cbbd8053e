// A subframe of another origin (sandboxed, so its origin is its own) tries every way to the bridge
// and to the system browser, then tells the page what it could reach.
const call = (id) => JSON.stringify({ id: id, doc: 'x', cmd: 'frame_reached', args: '{}' });
const out = { frame: true, origin: String(window.origin) };
out.has_bridge = typeof window.__VELLOQUENT__ !== 'undefined';
out.has_handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velloquent);
try { window.webkit.messageHandlers.velloquent.postMessage(call(1)); out.posted = true; } catch (e) { out.post_error = String(e); }
try { parent.__VELLOQUENT__.invoke('frame_reached'); out.parent_bridge = true; } catch (e) { out.parent_error = String(e); }
try {
  parent.document.dispatchEvent(new CustomEvent('velloquent:bridge-call', { detail: call(2) }));
  out.parent_document = true;
} catch (e) { out.parent_document_error = String(e); }
document.dispatchEvent(new CustomEvent('velloquent:bridge-call', { detail: call(3) }));
try { window.open('https://example.invalid/popup'); } catch (e) { out.popup_error = String(e); }
try { top.location.href = 'https://example.invalid/top'; } catch (e) { out.top_error = String(e); }
parent.postMessage(out, '*');
setTimeout(() => { window.location.href = 'https://example.invalid/from-frame'; }, 0);
