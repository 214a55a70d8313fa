// Times one HTML-to-Markdown library for Node on pages held in memory (strings in, Markdown
// strings out, the one JavaScript thread), with the same arguments and output lines as
// tolvex-convert-bench:
//
//   node convert-bench.mjs --modules DIR --lib NAME [--runs N] [--warmup N] [--mode corpus|each] FILE...
//
// DIR is the node_modules folder the libraries were installed into. Files are read and decoded
// before timing starts.
import { readFileSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const MIN_RUN_SECONDS = 0.05;

function usage(msg) {
  if (msg) console.error(`convert-bench: ${msg}`);
  console.error('usage: node convert-bench.mjs --modules DIR --lib NAME [--runs N] [--warmup N] [--mode corpus|each] FILE...');
  process.exit(2);
}

const args = process.argv.slice(2);
let modules = null, lib = null, runs = 5, warmup = 1, mode = 'corpus';
const files = [];
for (let i = 0; i < args.length; ++i) {
  const a = args[i];
  const next = () => (i + 1 < args.length ? args[++i] : usage(`${a} needs a value`));
  if (a === '--modules') modules = resolve(next());
  else if (a === '--lib') lib = next();
  else if (a === '--runs') runs = Number(next());
  else if (a === '--warmup') warmup = Number(next());
  else if (a === '--mode') mode = next();
  else if (a.startsWith('--')) usage(`unknown option ${a}`);
  else files.push(a);
}
if (!modules || !lib || files.length === 0 || !(runs >= 1) || !(warmup >= 0) || !['corpus', 'each'].includes(mode)) usage();

const require = createRequire(join(modules, 'bench.cjs'));

// Each converter as a function from an HTML string to a Markdown string, set up once.
async function loadConverter(name) {
  switch (name) {
    case 'turndown': {
      const TurndownService = require('turndown');
      const service = new TurndownService();
      return (html) => service.turndown(html);
    }
    case 'node-html-markdown': {
      const { NodeHtmlMarkdown } = require('node-html-markdown');
      const nhm = new NodeHtmlMarkdown();
      return (html) => nhm.translate(html);
    }
    case 'mdream': {
      const entry = join(modules, 'mdream', 'dist', 'index.mjs');
      const { htmlToMarkdown } = await import(pathToFileURL(entry).href);
      return (html) => htmlToMarkdown(html);
    }
    case 'html-to-markdown-node': {
      const { convert } = require('@kreuzberg/html-to-markdown-node');
      // The metadata pass is skipped: only the Markdown is wanted here.
      const options = { extractMetadata: false };
      return (html) => convert(html, options).content;
    }
    default:
      usage(`unknown library ${name}`);
  }
}

const convert = await loadConverter(lib);
const pages = files.map((f) => {
  let html;
  try {
    html = readFileSync(f, 'utf8');
  } catch (e) {
    console.error(`convert-bench: cannot read ${f}: ${e.message}`);
    process.exit(1);
  }
  return { label: basename(f), html, bytes: Buffer.byteLength(html, 'utf8') };
});

// Converts every page once; returns the number of characters produced (cheap to count and
// keeps the work alive), or with `bytes` the UTF-8 size, which is only asked for untimed.
function convertAll(list, bytes = false) {
  let out = 0;
  for (const p of list) {
    const md = convert(p.html);
    if (typeof md !== 'string') throw new Error(`${lib} returned no text for ${p.label}`);
    out += bytes ? Buffer.byteLength(md, 'utf8') : md.length;
  }
  return out;
}

const now = () => Number(process.hrtime.bigint()) / 1e9;

function timeRuns(list, repeat) {
  for (let i = 0; i < warmup; ++i) convertAll(list);
  const times = [];
  for (let r = 0; r < runs; ++r) {
    const start = now();
    for (let k = 0; k < repeat; ++k) convertAll(list);
    times.push((now() - start) / repeat);
  }
  const out = convertAll(list, true);
  times.sort((a, b) => a - b);
  const n = times.length;
  const median = n % 2 ? times[(n - 1) / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  return { median, min: times[0], max: times[n - 1], out };
}

function print(label, bytes, f) {
  console.log(['RESULT', label, bytes, f.median.toFixed(9), f.min.toFixed(9), f.max.toFixed(9), runs, f.out].join('\t'));
}

if (mode === 'corpus') {
  const total = pages.reduce((s, p) => s + p.bytes, 0);
  print('corpus', total, timeRuns(pages, 1));
} else {
  for (const p of pages) {
    const start = now();
    convertAll([p]);
    const once = Math.max(now() - start, 1e-7);
    const repeat = Math.max(1, Math.floor(MIN_RUN_SECONDS / once));
    print(p.label, p.bytes, timeRuns([p], repeat));
  }
}
