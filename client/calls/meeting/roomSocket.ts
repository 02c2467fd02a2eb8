// The signalling client: one socket to the meeting room, frames in and out.
import { parseRoomFrame, type RoomClientFrame, type RoomServerFrame } from "./protocol";

/** The part of the browser's WebSocket the room uses (tests pass a fake). */
export interface RoomSocketLike {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export type RoomSocketFactory = (url: string) => RoomSocketLike;

export const browserSocketFactory: RoomSocketFactory = (url) => new WebSocket(url);

const OPEN = 1;

export interface RoomSocketEvents {
  frame(frame: RoomServerFrame): void;
  /** The socket is gone; `code` as the close event gave it (1006 when it was lost). */
  closed(code: number): void;
}

/** The room socket's address for the chat service at `baseUrl` (http → ws, https → wss). */
export function meetingSocketUrl(baseUrl: string): string {
  const url = new URL("/meeting/ws", baseUrl);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.toString();
}

export class RoomSocket {
  private socket: RoomSocketLike | null;
  private done = false;

  constructor(
    url: string,
    factory: RoomSocketFactory,
    join: RoomClientFrame,
    private readonly events: RoomSocketEvents,
  ) {
    const socket = factory(url);
    this.socket = socket;
    socket.onopen = () => this.send(join);
    socket.onmessage = (event) => {
      if (this.done || typeof event.data !== "string") return;
      const frame = parseRoomFrame(event.data);
      if (frame) this.events.frame(frame);
      else console.warn("[Meeting] unreadable room frame dropped");
    };
    socket.onclose = (event) => this.finish(event.code || 1006);
    socket.onerror = () => {
      // A close event follows; it carries what happened.
    };
  }

  send(frame: RoomClientFrame): void {
    if (!this.done && this.socket?.readyState === OPEN) this.socket.send(JSON.stringify(frame));
  }

  /** Ends the socket without reporting it as closed (the caller knows). */
  close(code = 1000, reason = "Leaving"): void {
    if (this.done) return;
    this.done = true;
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onmessage = socket.onclose = socket.onerror = socket.onopen = null;
    try {
      socket.close(code, reason);
    } catch {
      // Already closing.
    }
  }

  private finish(code: number): void {
    if (this.done) return;
    this.done = true;
    this.socket = null;
    this.events.closed(code);
  }
}
