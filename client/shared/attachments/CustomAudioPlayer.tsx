// An audio file with play and pause, a 48-bar waveform that seeks, volume and time.
import { Pause, Play, Volume2, VolumeX } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import {
  BAR_GAP,
  BAR_WIDTH,
  formatClock,
  httpUrl,
  liveBarHeight,
  staticBarHeight,
  WAVEFORM_BARS,
} from "./format";

function barColours(): { played: string; unplayed: string } {
  const dark = document.documentElement.classList.contains("dark");
  return dark
    ? { played: "hsl(36, 50%, 78%)", unplayed: "hsla(36, 30%, 70%, 0.32)" }
    : { played: "hsl(24, 79%, 52%)", unplayed: "hsla(24, 30%, 40%, 0.22)" };
}

function sameOrigin(url: string): boolean {
  try {
    return new URL(url, window.location.href).origin === window.location.origin;
  } catch {
    return false;
  }
}

export function CustomAudioPlayer({ url, contentType }: { url: string; contentType: string }) {
  const source = httpUrl(url);
  const audio = useRef<HTMLAudioElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const context = useRef<AudioContext | null>(null);
  const analyser = useRef<AnalyserNode | null>(null);
  const audioInitTried = useRef(false);
  const frame = useRef<number | null>(null);
  const lastVolume = useRef(1);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(1);

  const draw = useCallback(() => {
    const element = canvas.current;
    const player = audio.current;
    if (!element || !player) return;
    const ctx = element.getContext?.("2d");
    if (!ctx) return;
    const { width, height } = element;
    ctx.clearRect(0, 0, width, height);
    const colours = barColours();
    const total = WAVEFORM_BARS * BAR_WIDTH + (WAVEFORM_BARS - 1) * BAR_GAP;
    const left = (width - total) / 2;
    const fraction = player.duration > 0 ? player.currentTime / player.duration : 0;
    let bins: Uint8Array<ArrayBuffer> | null = null;
    if (analyser.current && !player.paused) {
      bins = new Uint8Array(new ArrayBuffer(analyser.current.frequencyBinCount));
      analyser.current.getByteFrequencyData(bins);
    }
    ctx.lineCap = "round";
    ctx.lineWidth = BAR_WIDTH;
    for (let i = 0; i < WAVEFORM_BARS; i++) {
      const h = Math.min(height, bins ? liveBarHeight(i, bins, height) : staticBarHeight(i, height));
      const x = left + i * (BAR_WIDTH + BAR_GAP) + BAR_WIDTH / 2;
      ctx.strokeStyle = i / WAVEFORM_BARS < fraction ? colours.played : colours.unplayed;
      ctx.beginPath();
      ctx.moveTo(x, (height - h) / 2 + BAR_WIDTH / 2);
      ctx.lineTo(x, (height + h) / 2 - BAR_WIDTH / 2);
      ctx.stroke();
    }
  }, []);

  const tick = useCallback(() => {
    const player = audio.current;
    if (!player) return;
    setPosition(player.currentTime);
    draw();
    if (!player.paused) frame.current = requestAnimationFrame(tick);
  }, [draw]);

  useEffect(() => {
    draw();
    return () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      void context.current?.close().catch(() => undefined);
    };
  }, [draw]);

  const attachAnalyser = () => {
    if (audioInitTried.current || !audio.current || !source) return;
    audioInitTried.current = true;
    if (!sameOrigin(source)) {
      console.info("[CustomAudioPlayer] Skipping Web Audio API initialization for cross-origin audio");
      return;
    }
    try {
      const ctx = new AudioContext();
      const node = ctx.createAnalyser();
      node.fftSize = 256;
      node.smoothingTimeConstant = 0.8;
      ctx.createMediaElementSource(audio.current).connect(node);
      node.connect(ctx.destination);
      context.current = ctx;
      analyser.current = node;
    } catch (error) {
      console.warn("[CustomAudioPlayer] Failed to initialize Web Audio API (will use fallback):", error);
    }
  };

  const toggle = async () => {
    const player = audio.current;
    if (!player || !loaded) return;
    if (!player.paused) {
      player.pause();
      return;
    }
    attachAnalyser();
    if (context.current?.state === "suspended") await context.current.resume().catch(() => undefined);
    try {
      await player.play();
    } catch (error) {
      console.error("Failed to play audio:", error);
    }
  };

  const seek = (event: React.MouseEvent<HTMLCanvasElement>) => {
    const player = audio.current;
    if (!player || !loaded || !(player.duration > 0)) return;
    const rect = event.currentTarget.getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (event.clientX - rect.left) / (rect.width || 1)));
    player.currentTime = fraction * player.duration;
    setPosition(player.currentTime);
    draw();
  };

  const changeVolume = (value: number) => {
    const player = audio.current;
    if (value > 0) lastVolume.current = value;
    setVolume(value);
    if (player) {
      player.volume = value;
      player.muted = value === 0;
    }
  };
  const muted = volume === 0;
  const shown = playing || position > 0 ? position : duration;

  return (
    <div className="group flex w-full max-w-sm items-center gap-2 rounded-lg border border-hair bg-surface px-2 py-1.5">
      {source && (
        // biome-ignore lint/a11y/useMediaCaption: voice messages carry no captions
        <audio
          ref={audio}
          preload="metadata"
          crossOrigin="anonymous"
          data-content-type={contentType}
          onLoadedMetadata={(e) => {
            setLoaded(true);
            setDuration(e.currentTarget.duration);
            draw();
          }}
          onPlay={() => {
            setPlaying(true);
            frame.current = requestAnimationFrame(tick);
          }}
          onPause={() => {
            setPlaying(false);
            draw();
          }}
          onEnded={(e) => {
            e.currentTarget.pause();
            e.currentTarget.currentTime = 0;
            setPlaying(false);
            setPosition(0);
            draw();
          }}
          onError={(e) => {
            console.error("Audio playback error:", { url, contentType, error: e.currentTarget.error });
            setFailed(true);
          }}
        >
          <source src={source} type={contentType || undefined} />
        </audio>
      )}
      <button
        type="button"
        aria-label={playing ? "Pause" : "Play"}
        disabled={!loaded || failed}
        onClick={toggle}
        className="flex h-8 w-8 shrink-0 cursor-pointer items-center justify-center rounded-full bg-primary text-primary-foreground disabled:cursor-not-allowed disabled:opacity-50"
      >
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <canvas
        ref={canvas}
        width={WAVEFORM_BARS * (BAR_WIDTH + BAR_GAP)}
        height={32}
        onClick={seek}
        aria-label="Waveform"
        className="h-8 min-w-0 flex-1 cursor-pointer"
      />
      <span className="w-10 shrink-0 text-right font-mono text-xs text-ink-muted" data-testid="audio-time">
        {formatClock(shown)}
      </span>
      <div className="hidden items-center gap-1 group-hover:flex">
        <button
          type="button"
          aria-label={muted ? "Unmute" : "Mute"}
          onClick={() => changeVolume(muted ? lastVolume.current || 0.5 : 0)}
          className="cursor-pointer rounded p-1 hover:bg-hover"
        >
          {muted ? <VolumeX size={14} /> : <Volume2 size={14} />}
        </button>
        <input
          type="range"
          aria-label="Volume"
          min={0}
          max={1}
          step={0.01}
          value={volume}
          onChange={(e) => changeVolume(Number(e.target.value))}
          className="w-16"
        />
      </div>
    </div>
  );
}
