// Which engine carries the media: the shell's native one when the shell offers its meeting
// commands, else the page's own WebRTC. Both load only when a meeting starts.
import type { MediaEngine, NativeEngineModule } from "./engine";

// Present only in builds that have the native engine; an empty record otherwise.
const nativeModules = import.meta.glob<NativeEngineModule>("./nativeEngine.ts");

export async function selectEngine(): Promise<MediaEngine> {
  const loadNative = nativeModules["./nativeEngine.ts"];
  if (loadNative) {
    try {
      const native = await loadNative();
      if (await native.nativeEngineAvailable()) return native.createNativeEngine();
    } catch (error) {
      console.warn("[Meeting] the native engine is not available:", error);
    }
  }
  const { WebRtcEngine } = await import("./webrtcEngine");
  return new WebRtcEngine();
}
