// Prints the duration music-metadata reads of one file, with its full-scan
// option (it then walks MP3 frames instead of trusting the header).
// Usage: node probe_mm.mjs NODE_MODULES_DIR FILE
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [modules, file] = process.argv.slice(2);
// The package's entry for Node.js (it exports no CommonJS entry to resolve).
const mm = await import(pathToFileURL(path.join(modules, 'music-metadata', 'lib', 'index.js')).href);
const meta = await mm.parseFile(file, { duration: true });
console.log(meta.format.duration ?? '');
