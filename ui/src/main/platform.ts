// Which key symbols the page shows: the macOS ones when the webview reports a Mac, the plain
// names everywhere else.
export const isMac: boolean = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");
