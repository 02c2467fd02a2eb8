import { requestResponse } from "../request";
import { convertFileSrc, invoke } from "./bridge";

/** Starts recording the microphone to a new WAV file in the recordings folder. */
export function startRecording(): Promise<void> {
  return invoke<null>("plugin:mic-recorder|start_recording").then(() => undefined);
}

/** Stops the recording and yields the absolute path of the finished WAV file. */
export function stopRecording(): Promise<string> {
  return invoke<string>("plugin:mic-recorder|stop_recording");
}

/** The address that reads a recording back through the shell's file scheme. */
export function recordingFileUrl(path: string): string {
  return convertFileSrc(path);
}

/** The bytes of a finished recording, read back through the shell's file scheme. */
export async function readRecording(path: string): Promise<Blob> {
  const response = await requestResponse(recordingFileUrl(path), {
    failureText: (answer) => `Reading the recording failed with status ${answer.status}`,
  });
  return response.blob();
}
