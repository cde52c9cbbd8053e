// Steps that go to the core one after another (the shortcut pauses and resumes, the settings saves)
// wait for the answer of the step before them, but not for ever: the core may never answer one (a
// page that went away meanwhile, a call lost on the way), and every later step would wait with it.

/** How long the steps after a pause, resume or save wait for its answer. */
export const STEP_ANSWER_WAIT_MS = 3000;

/**
 * Settles as promise does, or resolves with fallback once ms have passed without an answer; a late
 * answer is then dropped.
 */
export function answerWithin<T>(promise: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
