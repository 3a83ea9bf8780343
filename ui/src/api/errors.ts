// The one error value of every failed command, whatever carried the call.

export const ERROR_KINDS = [
  'not_found',
  'invalid',
  'conflict',
  'denied',
  'engine',
  'storage',
  'update_required',
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

export class CommandError extends Error {
  readonly kind: ErrorKind;
  readonly command: string;

  constructor(kind: ErrorKind, message: string, command: string) {
    super(message);
    this.name = 'CommandError';
    this.kind = kind;
    this.command = command;
  }
}

export function isErrorKind(value: unknown): value is ErrorKind {
  return typeof value === 'string' && (ERROR_KINDS as readonly string[]).includes(value);
}

// The core's error object, or our own engine error naming the command when the value is
// anything else: a kind outside the seven never lends its message to the page.
export function fromErrorValue(command: string, value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const { kind, message } = value as { kind?: unknown; message?: unknown };
    if (isErrorKind(kind) && typeof message === 'string') {
      return new CommandError(kind, message, command);
    }
  }
  return new CommandError('engine', `${command} failed with an answer that could not be read.`, command);
}

export function unreachable(command: string, base: string): CommandError {
  return new CommandError('engine', `The development host at ${base} did not answer ${command}.`, command);
}

export function notJson(command: string): CommandError {
  return new CommandError('engine', `The answer to ${command} is not JSON.`, command);
}

export function describe(error: unknown): string {
  if (error instanceof CommandError) return error.message;
  if (error instanceof Error) return error.message;
  return String(error);
}
