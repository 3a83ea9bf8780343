// The requests of a large collection document held light on the page's thread. What the tree,
// its index and its filter read of a request (its id, name, order, method, address, protocol
// and examples) is held as it came; the rest (headers, body, scripts, authentication,
// description and whatever else it holds) is held as the one JSON text the worker wrote of it,
// and read on first use. Parsed, those members were tens of objects a request, and at 50,000
// requests every collection of garbage marked them all over again; a text is one.
//
// A light request is a plain object with the same members, in the same order, as the one read
// whole: the held members are accessors of its own, enumerable, that parse the text on their
// first get (or set) and are then plain data members again. Reading it member by member, spread,
// JSON.stringify, structuredClone, `in` and Object.keys all see what they saw before.

// Members a request node keeps as they came, and those of its `request`.
const NODE_KEPT = new Set(['id', 'name', 'order', 'request', 'protocol', 'examples']);
const REQUEST_KEPT = new Set(['name', 'url', 'method']);

// Written in the place of a held member in a light request's text: only its position counts.
const HELD = 0;

// A request whose light form would not be one small piece of the document is left whole.
export const LIGHT_MOST = 16 * 1024;

export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Members are defined rather than assigned, so a member named "__proto__" stays a member.
export function define(target: object, key: string | number, value: unknown) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

// On the worker: the light form of a request node and the text of what it holds back, or null
// when the node holds nothing back (or is not a node at all).
export function lighten(node: unknown): { light: Record<string, unknown>; held: string } | null {
  if (!isRecord(node)) return null;
  const light: Record<string, unknown> = {};
  const held: Record<string, unknown> = {};
  let any = false;
  for (const [key, value] of Object.entries(node)) {
    if (key === 'request' && isRecord(value)) {
      const lightRequest: Record<string, unknown> = {};
      const heldRequest: Record<string, unknown> = {};
      let anyRequest = false;
      for (const [k, v] of Object.entries(value)) {
        if (REQUEST_KEPT.has(k)) define(lightRequest, k, v);
        else {
          define(lightRequest, k, HELD);
          define(heldRequest, k, v);
          anyRequest = true;
        }
      }
      define(light, key, lightRequest);
      if (anyRequest) {
        held.request = heldRequest;
        any = true;
      }
    } else if (NODE_KEPT.has(key)) {
      define(light, key, value);
    } else {
      define(light, key, HELD);
      define(held, key, value);
      any = true;
    }
  }
  if (!any || JSON.stringify(light).length > LIGHT_MOST) return null;
  return { light, held: JSON.stringify(held, packed) };
}

// Header values and bodies come as arrays of their bytes, which written out as JSON numbers
// take three or four characters a byte: in the held text an array of bytes is written as its
// base64 after a mark instead, and a text that starts with the mark has it doubled. Reading the
// text undoes both, so the value read is the value held.
const MARK = '~';
const BYTES = 'b';
// Shorter arrays are left as they are: their base64 saves less than the mark costs.
const FEWEST_BYTES = 8;

function isBytes(v: unknown[]): v is number[] {
  if (v.length < FEWEST_BYTES) return false;
  for (const b of v) if (typeof b !== 'number' || !Number.isInteger(b) || b < 0 || b > 255 || Object.is(b, -0)) return false;
  return true;
}

function packed(_key: string, value: unknown): unknown {
  if (typeof value === 'string') return value.startsWith(MARK) ? MARK + value : value;
  if (!Array.isArray(value) || !isBytes(value)) return value;
  let text = '';
  for (let at = 0; at < value.length; at += 8192) text += String.fromCharCode(...value.slice(at, at + 8192));
  return MARK + BYTES + btoa(text);
}

function unpacked(_key: string, value: unknown): unknown {
  if (typeof value !== 'string' || !value.startsWith(MARK)) return value;
  if (value[1] !== BYTES) return value.slice(1);
  const text = atob(value.slice(2));
  const bytes = new Array<number>(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// What a light request and its `request` share: the held text until it is read.
interface Held {
  text: string | null;
  node: object;
  request: object | null;
}

const HELD_BY = Symbol('held');

type Holder = { [HELD_BY]: Held };

// One getter and setter per member name, shared by every light request: the objects then share
// their shapes, and no request holds functions of its own.
const accessors = new Map<string, PropertyDescriptor>();

function accessor(key: string): PropertyDescriptor {
  let d = accessors.get(key);
  if (!d) {
    d = {
      get(this: Holder) {
        read(this[HELD_BY]);
        return stillHeld(this, key) ? undefined : (this as unknown as Record<string, unknown>)[key];
      },
      set(this: Holder, value: unknown) {
        read(this[HELD_BY]);
        if (stillHeld(this, key)) define(this, key, value);
        else (this as unknown as Record<string, unknown>)[key] = value;
      },
      enumerable: true,
      configurable: true,
    };
    accessors.set(key, d);
  }
  return d;
}

// An accessor its text did not replace (copied onto another object, say) reads as nothing
// rather than calling itself again.
function stillHeld(target: object, key: string): boolean {
  return Object.getOwnPropertyDescriptor(target, key)?.get === accessors.get(key)?.get;
}

// Puts the held members in place of their accessors, where the accessors still are: a member
// deleted or defined anew meanwhile stays as it was made.
function read(held: Held | undefined): void {
  if (!held || held.text === null) return;
  const members = JSON.parse(held.text, unpacked) as Record<string, unknown>;
  held.text = null;
  const put = (target: object, from: unknown) => {
    if (!isRecord(from)) return;
    for (const key of Object.keys(from)) {
      if (stillHeld(target, key)) define(target, key, from[key]);
    }
  };
  const { request } = members;
  delete members.request;
  put(held.node, members);
  if (held.request) put(held.request, request);
}

// On the page: the request node the worker's light form and held text stand for.
export function heavyLater(light: Record<string, unknown>, text: string): Record<string, unknown> {
  const held: Held = { text, node: {}, request: null };
  const node = build(light, NODE_KEPT, held);
  held.node = node;
  const request = light.request;
  if (isRecord(request)) {
    held.request = build(request, REQUEST_KEPT, held);
    node.request = held.request;
  }
  return node;
}

// Not enumerable, so neither spread nor Object.assign copies it; one descriptor for them all.
const hidden: PropertyDescriptor = { value: null };

function build(light: Record<string, unknown>, kept: Set<string>, held: Held): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(light)) {
    if (kept.has(key)) {
      if (key === '__proto__') define(out, key, light[key]);
      else out[key] = light[key];
    } else {
      Object.defineProperty(out, key, accessor(key));
    }
  }
  hidden.value = held;
  Object.defineProperty(out, HELD_BY, hidden);
  hidden.value = null;
  return out;
}

// Whether a node still holds members back (for tests and measures, not for readers).
export function isHeld(node: object): boolean {
  return ((node as Partial<Holder>)[HELD_BY]?.text ?? null) !== null;
}
