import type { Plugin } from 'vite';

export interface CorvaneViteOptions {
  /** Where pages load the client library from (default "/js/corvane.js"). */
  path?: string;
  /** Whether the dev server starts the application's window on itself (default true). */
  window?: boolean;
}

/** Serves and builds the client library for pages, and starts the application's window with the dev server. */
export default function corvane(options?: CorvaneViteOptions): Plugin;
