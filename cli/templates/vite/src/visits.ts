// How many times the application has started: a value that survives restarts, in the storage.
// Apart from the page, so that a test can run it with corvane/mock (visits.test.ts).
import { storage } from 'corvane';

export async function countVisit(): Promise<number> {
  // The first read fails: nothing is stored yet.
  const visits = Number(await storage.getData({ key: 'visits' }).catch(() => '0')) + 1;
  await storage.setData({ key: 'visits', data: String(visits) });
  return visits;
}
