// node Minify.cjs FILE: the emscripten script of the client rewritten smaller in place by terser
// (Debian's node-terser): shorter local names, dead code dropped. Names at the top level stay, as
// the page and the runtime reach them by name (Module, FS, the exports).
const fs = require('fs');
const { minify } = require('terser');

const file = process.argv[2];
minify(fs.readFileSync(file, 'utf8'), { compress: { passes: 2 }, mangle: true, format: { comments: false } })
  .then((out) => fs.writeFileSync(file, out.code))
  .catch((e) => {
    console.error(`minify ${file}: ${e.message || e}`);
    process.exit(1);
  });
