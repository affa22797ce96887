// Takes the original HTML or text out of every RTF file in a folder with an
// independent reader (the npm package rtf-stream-parser), for the RTF reader's
// tests: for each NAME.rtf it writes NAME.out, the mode ("html" or "text") on
// the first line and the body after it, or "error" and the message.
//
//   NODE_PATH=$(npm root -g) node rtf_deencapsulate.js FOLDER
'use strict';
const fs = require('fs');
const path = require('path');
const { deEncapsulateSync } = require('rtf-stream-parser');

// Windows code pages through the runtime's own decoders.
const kEncodingNames = { 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5', 10000: 'macintosh', 65001: 'utf-8' };
function decode(bytes, encoding) {
  const number = /^cp(\d+)$/i.exec(encoding);
  const name = number ? kEncodingNames[number[1]] || 'windows-' + number[1] : encoding;
  return new TextDecoder(name).decode(bytes);
}

const folder = process.argv[2];
for (const file of fs.readdirSync(folder)) {
  if (!file.endsWith('.rtf')) continue;
  const out = path.join(folder, file.slice(0, -4) + '.out');
  try {
    const result = deEncapsulateSync(fs.readFileSync(path.join(folder, file)), { decode, mode: 'either' });
    fs.writeFileSync(out, result.mode + '\n' + result.text);
  } catch (error) {
    fs.writeFileSync(out, 'error\n' + error.message);
  }
}
