// Reads an MSG file with @kenjiuno/msgreader, an independent reader of the
// format, and prints what it found as KEY=JSON lines. Attachment contents
// are written to OUTDIR/<key>.bin. Attached messages are read from their
// fields inside the file and again from the file the reader makes of them.
//
// node msg_read_msgreader.js NPM_PREFIX FILE OUTDIR
'use strict';
const fs = require('fs');
const path = require('path');

const [prefix, file, outDir] = process.argv.slice(2);
const MsgReader = require(path.join(prefix, 'node_modules', '@kenjiuno', 'msgreader')).default;

function print(key, value) {
  process.stdout.write(key + '=' + JSON.stringify(value) + '\n');
}

function dumpFields(key, fields) {
  print(key + 'subject', fields.subject);
  print(key + 'body', fields.body);
  print(key + 'senderName', fields.senderName);
  print(key + 'senderEmail', fields.senderEmail);
  print(key + 'recipientCount', fields.recipients.length);
  fields.recipients.forEach((r, i) => {
    print(key + 'recipient.' + i, [r.name, r.email, r.recipType]);
  });
  print(key + 'attachmentCount', fields.attachments.length);
  for (const p of fields.rawProps || []) {
    if (p.propertyName !== undefined) print(key + 'named.' + p.propertyName, p.value);
    else if (p.propertySet !== undefined) print(key + 'named.' + p.propertySet.toUpperCase() + '/' + p.propertyLid, p.value);
  }
}

function dumpMessage(key, reader, fields) {
  dumpFields(key, fields);
  fields.attachments.forEach((a, i) => {
    const akey = key + 'attachment.' + i + '.';
    const data = reader.getAttachment(a);
    if (a.innerMsgContent) {
      print(akey + 'embedded', true);
      dumpFields(akey + 'inner.', a.innerMsgContentFields);
      const inner = new MsgReader(data.content);
      inner.parserConfig = { includeRawProps: true };
      const innerFields = inner.getFileData();
      if (innerFields.error) print(akey + 'burnedError', innerFields.error);
      else dumpMessage(akey + 'burned.', inner, innerFields);
    } else {
      print(akey + 'fileName', data.fileName);
      print(akey + 'size', data.content.length);
      fs.writeFileSync(path.join(outDir, akey.replace(/\.$/, '') + '.bin'), data.content);
    }
  });
}

const reader = new MsgReader(fs.readFileSync(file));
reader.parserConfig = { includeRawProps: true };
const fields = reader.getFileData();
if (fields.error) {
  print('error', fields.error);
  process.exit(1);
}
dumpMessage('', reader, fields);
