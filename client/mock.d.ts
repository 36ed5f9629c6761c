// The types of corvane/mock: handlers typed by the client's own declarations, so a handler takes
// what its method takes and answers what its method answers.
import type { CorvaneClient, CorvaneError as ClientError, EventMap } from './corvane';

/** The namespaces of native methods. */
export type NamespaceName =
  | 'app' | 'window' | 'computer' | 'debug' | 'filesystem' | 'os' | 'storage' | 'events' | 'extensions'
  | 'clipboard' | 'resources' | 'server' | 'net' | 'updater' | 'custom';

/** The stand-in of one method: its arguments in, its result (or a promise of it) out; throwing rejects the call. */
export type Handler<F> = F extends (args: infer A, ...rest: any[]) => Promise<infer R>
  ? (args: A) => R | Promise<R>
  : never;

/** Handlers by namespace and method, for the methods a test needs. */
export type MockHandlers = {
  [N in NamespaceName]?: { [M in keyof CorvaneClient[N]]?: Handler<CorvaneClient[N][M]> };
};

export interface MockCall {
  /** "namespace.method" */
  method: string;
  args: unknown;
}

export interface MockOptions {
  /** What `Corvane.mode` says (default "window"). */
  mode?: CorvaneClient['mode'];
}

/** A client whose methods answer with the test's handlers. */
export interface MockClient extends CorvaneClient {
  /** The calls made so far, in order. */
  readonly calls: MockCall[];
  /** Sends the page's handlers an event, as the runtime would. */
  emit<K extends keyof EventMap>(event: K, data: EventMap[K]): void;
  emit(event: string, data?: unknown): void;
}

export interface InstalledMock extends MockClient {
  /** Puts back what globalThis.Corvane was before. */
  uninstall(): void;
}

/**
 * A client that answers every native method with its handler; a method without one rejects
 * with "CE_MK_NOHANDLR" naming it.
 */
export function createMock(handlers?: MockHandlers, options?: MockOptions): MockClient;

/**
 * createMock, installed as the page's client (globalThis.Corvane): modules imported after it
 * get it from `import ... from 'corvane'` and from corvane.mjs.
 */
export function installMock(handlers?: MockHandlers, options?: MockOptions): InstalledMock;

export declare const CorvaneError: typeof ClientError;
