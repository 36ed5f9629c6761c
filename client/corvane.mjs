// The Corvane client library as an ES module:
//
//   import Corvane, { filesystem, os, events } from './js/corvane.mjs';
//
// It runs corvane.js beside it (which the runtime serves with its globals in front) and hands
// out the one client of the page, so a page that also loads corvane.js with a script tag, or
// gets it injected by the window, still has one client and one connection.
import './corvane.js';

const Corvane = globalThis.Corvane;

export default Corvane;
export const {
  CorvaneError, base64, ready,
  app, window, computer, debug, filesystem, os, storage, events, extensions, clipboard,
  resources, server, net, custom,
} = Corvane;
