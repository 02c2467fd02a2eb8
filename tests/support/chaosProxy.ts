// An HTTP proxy for a browser profile that forwards to the services and can cut every
// connection through it at any moment, or refuse all of them for a while (the user is
// offline). Requests for one address can be sent on to another (the journey client's
// service ports to a services instance of one's own).
import { createServer, request as httpRequest, type IncomingMessage, type Server } from "node:http";
import { type AddressInfo, connect, type Socket } from "node:net";

export interface ChaosProxy {
  readonly port: number;
  readonly server: string;
  /** Destroys every open connection (browser side and service side); yields how many. */
  cut(): number;
  /** While set, every connection is cut and new ones are refused. */
  setBlocked(blocked: boolean): void;
  close(): Promise<void>;
}

/** `map` turns "host:port" of a request into the "host:port" it is sent on to. */
export async function startChaosProxy(map: (hostPort: string) => string = (h) => h): Promise<ChaosProxy> {
  const sockets = new Set<Socket>();
  let blocked = false;
  const track = (socket: Socket) => {
    if (blocked) {
      socket.destroy();
      return;
    }
    sockets.add(socket);
    socket.once("close", () => sockets.delete(socket));
    socket.on("error", () => socket.destroy());
  };
  const split = (hostPort: string) => {
    const index = hostPort.lastIndexOf(":");
    return { host: hostPort.slice(0, index), port: Number(hostPort.slice(index + 1)) };
  };

  const server: Server = createServer((req: IncomingMessage, res) => {
    let target: URL;
    try {
      target = new URL(req.url ?? "");
    } catch {
      res.writeHead(400).end();
      return;
    }
    const { host, port } = split(map(target.host));
    const upstream = httpRequest(
      {
        host,
        port,
        method: req.method,
        path: `${target.pathname}${target.search}`,
        headers: req.headers,
        agent: false,
      },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
        answer.on("error", () => res.destroy());
      },
    );
    upstream.on("socket", track);
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  server.on("connection", track);
  // WebSockets (and anything else) travel through CONNECT tunnels.
  server.on("connect", (req: IncomingMessage, client: Socket, head: Buffer) => {
    const { host, port } = split(map(req.url ?? ""));
    const upstream = connect(port, host, () => {
      client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
      if (head.length > 0) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    });
    track(upstream);
    const end = () => {
      upstream.destroy();
      client.destroy();
    };
    upstream.on("close", end);
    client.on("close", end);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  const cutAll = () => {
    const count = sockets.size;
    for (const socket of [...sockets]) socket.destroy();
    return count;
  };
  return {
    port,
    server: `http://127.0.0.1:${port}`,
    cut: cutAll,
    setBlocked(next) {
      blocked = next;
      if (next) cutAll();
    },
    close: async () => {
      cutAll();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
