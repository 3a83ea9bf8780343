// The development host's event stream read over fetch, with the part of EventSource the transport
// uses: named events, open and error, and a new connection after one that failed. The browser's
// own EventSource reads the stream a byte at a time in the page's thread: under a burst (100,000
// session events in a second or two, some 25 MB) that alone took most of a core that the feed's
// broker and the host needed, and the burst's last message reached the screen that much later.
// Here each chunk is decoded at once and cut at its line ends.

export interface StreamEvent {
  // The event's data lines joined with line feeds, as EventSource gives them.
  readonly data: string;
}

export interface EventStreamOptions {
  fetch: typeof fetch;
  // How long a stream that failed or ended waits before it connects again.
  retryMs?: number;
}

type Listener = (event: StreamEvent) => void;

export const RETRY_MS = 3000;

export class FetchEventSource {
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private readonly listeners = new Map<string, Listener[]>();
  private readonly abort = new AbortController();
  private closed = false;
  private retry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly url: string,
    private readonly options: EventStreamOptions,
  ) {
    void this.connect();
  }

  addEventListener(type: string, listener: Listener): void {
    const list = this.listeners.get(type);
    if (list) list.push(listener);
    else this.listeners.set(type, [listener]);
  }

  close(): void {
    this.closed = true;
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    this.abort.abort();
  }

  private async connect(): Promise<void> {
    let response: Response;
    try {
      response = await this.options.fetch(this.url, { headers: { accept: 'text/event-stream' }, cache: 'no-store', signal: this.abort.signal });
    } catch {
      this.failed(true);
      return;
    }
    // As EventSource: an answer that is not an event stream is final.
    const type = response.headers?.get('content-type') ?? '';
    if (!response.ok || !response.body || !type.startsWith('text/event-stream')) {
      this.failed(false);
      return;
    }
    if (this.closed) return;
    this.onopen?.();
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const parser = new EventParser((type, lines) => this.dispatch(type, lines));
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.feed(decoder.decode(value, { stream: true }));
        if (this.closed) return;
      }
    } catch {
      // A read cut off by close() or by the connection: the same as its end.
    }
    this.failed(true);
  }

  private failed(again: boolean): void {
    if (this.closed) return;
    this.onerror?.();
    if (!again || this.closed) return;
    this.retry = setTimeout(() => {
      this.retry = null;
      if (!this.closed) void this.connect();
    }, this.options.retryMs ?? RETRY_MS);
  }

  private dispatch(type: string, lines: readonly string[]): void {
    const list = this.listeners.get(type);
    if (!list) return;
    const event: StreamEvent = { data: lines.join('\n') };
    for (const listener of [...list]) listener(event);
  }
}

// The text/event-stream format cut into events: "event" and "data" fields, comments and other
// fields ignored, a blank line ending each event; text may arrive split anywhere.
export class EventParser {
  // The text of a line not yet ended, in the pieces it came in: one event can be megabytes long,
  // and joining and searching it anew at each chunk would cost its square.
  private rest: string[] = [];
  private type = '';
  private data: string[] = [];

  constructor(private readonly emit: (type: string, lines: readonly string[]) => void) {}

  feed(text: string): void {
    let at = 0;
    for (;;) {
      const end = text.indexOf('\n', at);
      if (end < 0) break;
      let line = text.slice(at, end);
      if (this.rest.length > 0) {
        line = this.rest.join('') + line;
        this.rest = [];
      }
      if (line.endsWith('\r')) line = line.slice(0, -1);
      at = end + 1;
      this.line(line);
    }
    if (at < text.length) this.rest.push(text.slice(at));
  }

  private line(line: string): void {
    if (line === '') {
      if (this.data.length > 0) this.emit(this.type || 'message', this.data);
      this.type = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'data') this.data.push(value);
    else if (field === 'event') this.type = value;
  }
}
