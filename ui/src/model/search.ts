// The page's searches of the workspace, one at a time. Typing asks for a search per keystroke;
// run side by side they share the store's connections and the host's threads, so each answer
// came later than it would alone. A search asked for while one runs waits for it, and only the
// latest of those waiting runs next: one overtaken before it started answers no hits, which its
// caller drops as it drops any overtaken answer.

type Call = <T>(name: string, args?: object) => Promise<T>;

interface Waiting {
  args: { query: string };
  resolve: (hits: unknown[]) => void;
  reject: (error: unknown) => void;
}

export class OneSearch {
  private running = false;
  private waiting: Waiting | null = null;
  private readonly call: Call;

  constructor(call: Call) {
    this.call = call;
  }

  find<T>(args: { query: string }): Promise<T[]> {
    return new Promise<T[]>((resolve, reject) => {
      this.waiting?.resolve([]);
      this.waiting = { args, resolve: resolve as (hits: unknown[]) => void, reject };
      this.next();
    });
  }

  private next(): void {
    if (this.running || !this.waiting) return;
    const { args, resolve, reject } = this.waiting;
    this.waiting = null;
    this.running = true;
    this.call<unknown[]>('search', args)
      .then(resolve, reject)
      .finally(() => {
        this.running = false;
        this.next();
      });
  }
}

// A call that sends every search through `one` and everything else as it is.
export function searchingOneAtATime(call: Call, one: OneSearch): Call {
  return <T,>(name: string, args?: object) =>
    name === 'search' ? (one.find(args as { query: string }) as Promise<T>) : call<T>(name, args);
}
