// A main-thread native call beside a server-thread one over the same connection:
// computer.getMousePosition (handed to the main thread, which reads the pointer from the X
// server) against debug.log (answered on the server thread; the log is off). The calls alternate
// in one run. Prints latency percentiles of both and the ratio of their medians (goal: at most
// 1.5).
//
//   node bench/main_thread_call.mjs [CALLS]    (without a display, it runs itself under
//                                               xvfb-run)
import {spawnSync} from 'node:child_process';
import path from 'node:path';
import {now, percentile, repository, startRuntime} from './runtime.mjs';

if (!process.env.DISPLAY) {
    const self = ['-a', '-s', '-screen 0 1280x800x24', process.execPath, ...process.argv.slice(1)];
    process.exit(spawnSync('xvfb-run', self, {stdio: 'inherit'}).status ?? 1);
}
const calls = Number(process.argv[2] || 3000);
const corvane = process.env.CORVANE || path.join(repository, 'build', 'corvane');
const runtime = await startRuntime(corvane);

try {
    const mouse = await runtime.call('computer.getMousePosition');
    if (!mouse.success) throw new Error(`getMousePosition: ${JSON.stringify(mouse)}`);
    const timings = {'computer.getMousePosition': [], 'debug.log': []};
    const data = {'computer.getMousePosition': undefined, 'debug.log': {message: 'x'}};
    for (let i = 0; i < calls + 200; ++i) {
        for (const method of Object.keys(timings)) {
            const start = now();
            await runtime.call(method, data[method]);
            if (i >= 200) timings[method].push(now() - start); // after a warm-up
        }
    }
    console.log(`${calls} calls each, alternating, one connection (milliseconds)`);
    console.log('method                       p50      p90      p99');
    for (const [method, values] of Object.entries(timings)) {
        console.log(method.padEnd(26) + [0.5, 0.9, 0.99].map(
            (share) => percentile(values, share).toFixed(3).padStart(9)).join(''));
    }
    const ratio = percentile(timings['computer.getMousePosition'], 0.5) /
                  percentile(timings['debug.log'], 0.5);
    console.log(`ratio of medians getMousePosition/debug.log: ${ratio.toFixed(2)}`);
} finally {
    await runtime.stop();
}
