// Walks a .pst through the npm package pst-extractor (an independent reader) and prints every
// message: folder path, subject, recipients (type and name), attachments (name and size), and
// embedded messages below their attachment. A reader failure prints as "ERROR <where>: <message>"
// and the walk goes on; LIMIT marks what the package cannot read in any store; the last line
// counts what was read.
//
//   node pst_extractor_walk.js NODE_MODULES_DIR FILE.pst
// Exit codes: 0 read without error, 1 errors, 77 the package is not installed.
'use strict';

const path = require('path');

let pst;
try {
  pst = require(path.resolve(process.argv[2], 'pst-extractor'));
} catch (e) {
  console.log('SKIP pst-extractor is not installed under ' + process.argv[2]);
  process.exit(77);
}

const counts = { folders: 0, messages: 0, recipients: 0, attachments: 0, errors: 0 };

function fail(where, e) {
  ++counts.errors;
  console.log('ERROR ' + where + ': ' + (e && e.message ? e.message : String(e)));
}

function walkMessage(m, where, indent) {
  const subject = m.subject;
  console.log(indent + 'message ' + JSON.stringify(subject) + ' class ' + JSON.stringify(m.messageClass));
  ++counts.messages;
  // The package reads the whole recipient table again for every recipient, so a message with a
  // thousand recipients takes it many minutes, in Outlook's own stores as in ours (200 recipients:
  // about 40 s of CPU). The first recipients and the last one are read; the rest is a LIMIT.
  const nr = m.numberOfRecipients;
  const kRecipientsRead = 20;
  const indexes = [];
  for (let i = 0; i < Math.min(nr, kRecipientsRead); ++i) indexes.push(i);
  if (nr > kRecipientsRead) {
    indexes.push(nr - 1);
    console.log(indent + '  LIMIT ' + (nr - kRecipientsRead - 1) + ' of ' + nr + ' recipients not read');
  }
  for (const i of indexes) {
    try {
      const r = m.getRecipient(i);
      if (!r) throw new Error('recipient ' + i + ' missing');
      console.log(indent + '  recipient ' + r.recipientType + ' ' + JSON.stringify(r.displayName));
      ++counts.recipients;
    } catch (e) {
      fail(where + ' recipient ' + i, e);
    }
  }
  const na = m.numberOfAttachments;
  for (let i = 0; i < na; ++i) {
    try {
      const a = m.getAttachment(i);
      const name = a.longFilename || a.filename;
      console.log(indent + '  attachment ' + JSON.stringify(name) + ' method ' + a.attachMethod + ' size ' + a.filesize);
      ++counts.attachments;
      if (a.attachMethod === 5) {
        // The package hands back no embedded message even for Outlook's own stores: a limit of
        // the reader, not a fault of the store.
        const inner = a.embeddedPSTMessage;
        if (inner) walkMessage(inner, where + ' attachment ' + i, indent + '    ');
        else console.log(indent + '    LIMIT embedded message not read by pst-extractor');
      }
    } catch (e) {
      fail(where + ' attachment ' + i, e);
    }
  }
}

function walkFolder(folder, where) {
  ++counts.folders;
  let children = [];
  try {
    if (folder.hasSubfolders) children = folder.getSubFolders();
  } catch (e) {
    fail(where + ' subfolders', e);
  }
  for (const child of children) walkFolder(child, where + '/' + child.displayName);
  let n = 0;
  try {
    n = folder.contentCount;
    if (n > 0) {
      console.log('folder ' + JSON.stringify(where) + ' messages ' + n);
      for (let m = folder.getNextChild(); m != null; m = folder.getNextChild()) walkMessage(m, where, '  ');
    }
  } catch (e) {
    fail(where + ' contents', e);
  }
}

try {
  const file = new pst.PSTFile(path.resolve(process.argv[3]));
  console.log('store ' + JSON.stringify(file.getMessageStore().displayName));
  walkFolder(file.getRootFolder(), '');
} catch (e) {
  fail('store', e);
}
console.log('pst-extractor: folders ' + counts.folders + ', messages ' + counts.messages + ', recipients ' +
            counts.recipients + ', attachments ' + counts.attachments + ', errors ' + counts.errors);
process.exit(counts.errors === 0 ? 0 : 1);
