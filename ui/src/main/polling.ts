// Waiting for a permission that the user grants in a system dialog.
import { invoke } from "../bridge";

export const POLL_UNTIL_TRUE_ATTEMPTS = 15;
export const POLL_UNTIL_TRUE_INTERVAL_MS = 1000;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Sends the check command up to `attempts` times, 1 s apart, handing each answer to setter;
 * true as soon as an answer is true, false after the last attempt.
 */
export async function pollUntilTrue(
  command: string,
  setter: (value: boolean) => void,
  attempts: number = POLL_UNTIL_TRUE_ATTEMPTS,
): Promise<boolean> {
  for (let attempt = 1; attempt <= attempts; attempt++) {
    const answer = await invoke<boolean>(command);
    setter(answer);
    if (answer) return true;
    if (attempt < attempts) await sleep(POLL_UNTIL_TRUE_INTERVAL_MS);
  }
  return false;
}
