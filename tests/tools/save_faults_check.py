#!/usr/bin/python3
"""A save that meets a fault tells the truth about it: scan_dump --save of a
sample file into a destination that fills up (a small tmpfs, or a file-size
limit where nothing may be mounted), into a read-only destination, into a
folder of another user (the save run as "nobody" into a folder of root's),
and, for an Outlook Express store, with the program killed half-way.

Each row checks that
  - the report's count of saved items equals what an independent reader
    finds on disk (Python's email for EML and MHTML, mailbox for MBOX,
    olefile for MSG, undbx for DBX, pdftotext for PDF, pst_check and
    pffexport for PST, the file's own format for TXT, RTF, DOC and HTML);
  - the headline says that not all items were saved when anything failed,
    how many items were not saved, how many folders could not be made (apart
    from the items) and how many listed items were never tried when the save
    ended early;
  - every listed item is counted once: saved, left out, not saved or not
    tried; the report's counts of items not saved, folders not made and
    saves not started are its rows of each kind;
  - scan_dump exits 1: a save that met a fault is a failure of the run;
  - every failure the fault caused gives the system's reason for it ("No
    space left on device" or "File too large", "Read-only file system",
    "Permission denied"), never another one;
  - every file left in the destination passes its reader (no partial file,
    no leftover under another name).
A store the program was killed in must still read, and take a second save
whose items then read back beside the ones left.

usage: save_faults_check.py SCAN_DUMP FIXTURES_DIR WORK_DIR TARGET FAULT
  TARGET: dbx eml mbox msg txt rtf doc html mhtml pdf pst
  FAULT:  full readonly otheruser killed
Exit 77 (skipped) when the row cannot be staged here (no display for PDF).
"""
import email
import email.policy
import mailbox
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
NOT_ALL_SAVED = 'Not all items were saved'
# A sample with many folders and some hundred items; PDF prints each item, so
# it takes a small one.
SAMPLE = {'pdf': 'unicode-dist-list.pst'}
DEFAULT_SAMPLE = 'unicode-exchange.ost'
EXTENSIONS = {'eml': '.eml', 'msg': '.msg', 'txt': '.txt', 'rtf': '.rtf', 'doc': '.doc', 'html': '.html',
              'mhtml': '.mht', 'pdf': '.pdf', 'mbox': '.mbox', 'dbx': '.dbx'}
FAILURES = []
# pffexport names the folder of each item by its kind and number (Message00001,
# Appointment00002, Meeting00003, Contact00004 ...); an attachment's is no item.
PFF_ITEM_FOLDER = re.compile(r'^(?!Attachment)[A-Z][A-Za-z ]*[0-9]{5}$')


def fail(text):
    FAILURES.append(text)
    print('FAIL: ' + text)


def message_defects(data, what):
    """Every part of the message, not the top level only, parsed without a defect."""
    message = email.message_from_bytes(data, policy=email.policy.default)
    found = []
    for part in message.walk():
        found.extend('%s: %s' % (what, type(d).__name__) for d in part.defects)
    if not message.keys():
        found.append('%s: no header' % what)
    return found


def files_under(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(root, name)


def read_msg(path):
    import olefile
    if not olefile.isOleFile(path):
        return 'not a compound file'
    with olefile.OleFileIO(path) as ole:
        if not any(entry[0].startswith('__substg1.0_') for entry in ole.listdir()):
            return 'no property streams'
    return None


def read_file(target, path):
    """None when the file passes its reader, else why not."""
    with open(path, 'rb') as f:
        data = f.read()
    if not data:
        return 'empty file'
    if target in ('eml', 'mhtml'):
        defects = message_defects(data, os.path.basename(path))
        return '; '.join(defects) or None
    if target == 'msg':
        return read_msg(path)
    if target == 'txt':
        try:
            data.decode('utf-8')
        except UnicodeDecodeError as error:
            return 'not UTF-8 text: %s' % error
        return None
    if target in ('rtf', 'doc'):
        # A cut file ends inside its groups; an RTF body copied whole may end
        # with a NUL after its last brace.
        text = data.rstrip(b' \t\r\n\x00')
        if not text.startswith(b'{\\rtf') or not text.endswith(b'}'):
            return 'not a whole RTF document'
        return None
    if target == 'html':
        lower = data.lower()
        if b'<html' not in lower or b'</html>' not in lower:
            return 'not a whole HTML document'
        return None
    if target == 'pdf':
        run = subprocess.run(['pdftotext', path, '-'], capture_output=True, timeout=60)
        return None if run.returncode == 0 else 'pdftotext: ' + run.stderr.decode('utf-8', 'replace')[:200]
    return 'unexpected'


def count_pst_items(out, work):
    """The messages pffexport finds in the PST files of the destination; each
    file must pass pst_check (built beside scan_dump) and read without a
    complaint."""
    pst_check = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), 'pst_check')
    count = 0
    for path in files_under(out):
        if not path.lower().endswith('.pst'):
            fail('%s is no PST file' % path)
            continue
        check = subprocess.run([pst_check, path], capture_output=True, timeout=300)
        if check.returncode != 0:
            fail('pst_check fails %s: %s' % (path, check.stdout.decode('utf-8', 'replace')[:400]))
        exported = os.path.join(work, 'pff')
        shutil.rmtree(exported + '.export', ignore_errors=True)
        run = subprocess.run(['pffexport', '-q', '-t', exported, path], capture_output=True, timeout=300)
        words = (run.stdout + run.stderr).decode('utf-8', 'replace').lower()
        if run.returncode != 0 or any(w in words for w in ('error', 'warning', 'unable', 'corrupt', 'invalid')):
            fail('pffexport complains about %s: %s' % (path, words[:400]))
        for root, dirs, _ in os.walk(exported + '.export'):
            if 'Attachments' in root.split(os.sep):
                continue
            count += sum(1 for d in dirs if PFF_ITEM_FOLDER.match(d))
        shutil.rmtree(exported + '.export', ignore_errors=True)
    return count


def count_on_disk(target, out, work):
    """How many items an independent reader finds in the destination; every
    file that does not pass its reader is a failure."""
    if not os.path.isdir(out):
        return 0
    if target == 'dbx':
        extracted = os.path.join(work, 'undbx')
        shutil.rmtree(extracted, ignore_errors=True)
        os.makedirs(extracted)
        for path in files_under(out):
            if not path.endswith('.dbx'):
                fail('%s is no file of the store' % path)
        run = subprocess.run(['undbx', out, extracted], capture_output=True, timeout=300)
        if run.returncode != 0:
            fail('undbx failed on the store: %s' % run.stdout.decode('utf-8', 'replace')[-400:])
        count = 0
        for path in files_under(extracted):
            count += 1
            with open(path, 'rb') as f:
                for defect in message_defects(f.read(), path):
                    fail('undbx gives a broken message: ' + defect)
        return count
    if target == 'pst':
        return count_pst_items(out, work)
    if target == 'mbox':
        count = 0
        for path in files_under(out):
            if not path.upper().endswith('.MBOX'):
                fail('%s is no MBOX file' % path)
                continue
            box = mailbox.mbox(path, create=False)
            for key in box.keys():
                count += 1
                for defect in message_defects(box.get_bytes(key), '%s #%s' % (path, key)):
                    fail('MBOX entry: ' + defect)
            box.close()
        return count
    count = 0
    for path in files_under(out):
        if not path.lower().endswith(EXTENSIONS[target]):
            fail('a file no reader of %s takes was left: %s' % (target, path))
            continue
        why = read_file(target, path)
        if why:
            fail('%s does not read: %s' % (path, why))
        else:
            count += 1
    return count


class Report:
    """What scan_dump printed: the items it listed and the save's report."""

    def __init__(self, stdout):
        self.saved, self.headline, self.fails = None, None, []
        self.failed, self.folders_not_made, self.saves_not_started = None, None, None
        self.listed, self.not_tried, self.dropped, self.message = 0, 0, 0, ''
        for line in stdout.decode('utf-8', 'replace').splitlines():
            fields = line.split('\t')
            if fields[0] in ('ITEM', 'UNREADABLE'):
                self.listed += 1
            elif fields[0] == 'SAVED':
                self.saved, self.failed = int(fields[1]), int(fields[3])
            elif fields[0] == 'FOLDERSNOTMADE':
                self.folders_not_made, self.saves_not_started = int(fields[1]), int(fields[3])
            elif fields[0] == 'NOTTRIED':
                self.not_tried, self.dropped = int(fields[1]), int(fields[3])
            elif fields[0] == 'HEADLINE':
                self.headline = fields[1]
            elif fields[0] == 'MESSAGE':
                self.message = fields[1]
            elif fields[0] == 'FAIL':
                self.fails.append(fields)


def parse_report(stdout):
    report = Report(stdout)
    return report.saved, report.headline, ['\t'.join(f) for f in report.fails]


# The reason a fault gives, in the system's words; full: a small disk, or a
# limit on the length of files where nothing may be mounted.
FAULT_REASONS = {'full': ('No space left on device', 'File too large'), 'readonly': ('Read-only file system',),
                 'otheruser': ('Permission denied',)}
# Failures of the item itself (the sample holds items that cannot be read),
# not of the destination.
ITEM_REASON = 'the item could not be read'


def check_reasons(report, fault):
    """Every failure of the destination names the fault's reason, as does the
    report's message when it has one."""
    expected = FAULT_REASONS[fault]
    for fields in report.fails:
        reason = fields[3] if len(fields) > 3 else ''
        if reason.startswith(ITEM_REASON):
            continue
        if not any(words in reason for words in expected):
            fail('a failure row gives another reason than %s: %s' % (' / '.join(expected), '\t'.join(fields[1:])))
            break
    if report.message and not any(words in report.message for words in expected):
        fail('the message gives another reason than %s: %s' % (' / '.join(expected), report.message[:300]))


def check_counts(report):
    """Each listed item once: saved, left out, not saved (a row of an item;
    not one about a whole folder or the whole save) or not tried; the counts
    of failures are those of the rows of each kind, and the headline gives
    them apart."""
    kinds = {}
    for f in report.fails:
        kind = f[4] if len(f) > 4 else ''
        kinds[kind] = kinds.get(kind, 0) + 1
    item_fails = kinds.get('item', 0)
    counted = report.saved + report.dropped + item_fails + report.not_tried
    if counted != report.listed:
        fail('%d item(s) listed, the report counts %d (saved %d, left out %d, not saved %d, not tried %d)'
             % (report.listed, counted, report.saved, report.dropped, item_fails, report.not_tried))
    unknown = set(kinds) - {'item', 'folder', 'save'}
    if unknown:
        fail('failure rows of no known kind: %s' % ', '.join(sorted(unknown)))
    for what, count, kind, words in (('item(s) not saved', report.failed, 'item', '%d item(s) not saved'),
                                     ('folder(s) not made', report.folders_not_made, 'folder',
                                      '%d folder(s) could not be made'),
                                     ('save(s) not started', report.saves_not_started, 'save',
                                      'the save of %d source file(s) could not be started')):
        if count is None:
            fail('the report gives no count of %s' % what)
            continue
        if count != kinds.get(kind, 0):
            fail('the report counts %d %s, its rows %d' % (count, what, kinds.get(kind, 0)))
        if count and (words % count) not in report.headline:
            fail('%d %s, yet the headline says: %s' % (count, what, report.headline))
    says_not_tried = '%d listed item(s) not tried' % report.not_tried
    if report.not_tried and says_not_tried not in report.headline:
        fail('%d item(s) not tried, yet the headline says: %s' % (report.not_tried, report.headline))


def save_command(scan_dump, target, out, sample):
    command = [scan_dump, '--save', target, out, sample]
    if target == 'pdf' and not os.environ.get('DISPLAY'):
        if not shutil.which('xvfb-run'):
            print('SKIP: PDF output prints through a display and there is none')
            sys.exit(SKIP)
        command = ['xvfb-run', '-a'] + command
    return command


def can_mount():
    return os.geteuid() == 0 and shutil.which('mount') is not None


def mount_tmpfs(point, size):
    os.makedirs(point, exist_ok=True)
    run = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%d,mode=0755' % size, 'tmpfs', point],
                         capture_output=True)
    return run.returncode == 0


def unmount(point):
    subprocess.run(['umount', point], capture_output=True)


def check_fault_row(target, fault, run, out, work, least_saved=0):
    """check_row, the reasons and the counts of the report, and the run's
    exit: a save that met its fault failed."""
    report = Report(run.stdout)
    check_row(target, report.saved, report.headline, ['\t'.join(f) for f in report.fails], out, work, least_saved)
    if run.returncode != 1:
        fail('scan_dump exits %d after a save that met its fault, not 1' % run.returncode)
    if report.saved is None or report.headline is None:
        return
    check_reasons(report, fault)
    check_counts(report)
    print('listed %d, not tried %d; message: %s' % (report.listed, report.not_tried, report.message[:200]))


def check_row(target, saved, headline, fails, out, work, least_saved=0):
    found = count_on_disk(target, out, work)
    if saved is None or headline is None:
        fail('no report was printed')
        return
    if saved < least_saved:
        fail('only %d saved, where the room holds at least %d' % (saved, least_saved))
    if saved != found:
        fail('the report counts %d saved, the reader finds %d' % (saved, found))
    if fails and not headline.startswith(NOT_ALL_SAVED):
        fail('%d failure(s), yet the headline says: %s' % (len(fails), headline))
    if not fails:
        fail('the fault was not met (nothing failed): the row proves nothing')
    print('saved %d, read back %d, %d failure rows; headline: %s' % (saved, found, len(fails), headline))


def full_row(scan_dump, target, sample, work):
    """A few rooms smaller than the whole save needs: the disk fills at
    different steps (an item, a folder, a folder's index)."""
    probe = os.path.join(work, 'probe')
    shutil.rmtree(probe, ignore_errors=True)
    subprocess.run(save_command(scan_dump, target, probe, sample), capture_output=True, timeout=600)
    need = sum(os.path.getsize(p) for p in files_under(probe))
    shutil.rmtree(probe, ignore_errors=True)
    for room in sorted({max(need * share // 8, 16 * 1024) for share in (3, 4, 6)} | {1 << 20}):
        if room >= need:
            continue
        print('room %d of %d bytes' % (room, need))
        full_row_in(scan_dump, target, sample, work, room)
    if target == 'pst':
        enron_pst_rows(scan_dump, sample, work)


# The enron sample holds two items of 5.8 and 6.6 MB among small ones: a
# 2 MB disk takes the small items before the first large one but the last few
# (whose room the commit needs), a 9 MB disk every item before the second.
ENRON_SAMPLE = 'unicode-enron.pst'
ENRON_PST_ROOMS = ((2 << 20, 35), (9 << 20, 50))


def enron_pst_rows(scan_dump, sample, work):
    """A new PST keeps what was written before the disk filled."""
    if not can_mount():
        print('SKIP: the enron rows need a small tmpfs')
        return
    sample = os.path.join(os.path.dirname(sample), ENRON_SAMPLE)
    for room, least in ENRON_PST_ROOMS:
        print('enron, room %d bytes' % room)
        point = os.path.join(work, 'disk')
        out = os.path.join(point, 'out')
        if not mount_tmpfs(point, room):
            print('SKIP: no tmpfs could be mounted')
            return
        try:
            run = subprocess.run(save_command(scan_dump, 'pst', out, sample), capture_output=True, timeout=600)
            check_fault_row('pst', 'full', run, out, work, least)
        finally:
            unmount(point)


def full_row_in(scan_dump, target, sample, work, room):
    point = os.path.join(work, 'disk')
    out = os.path.join(point, 'out')
    # A new PST keeps the items written before the disk filled: a megabyte
    # holds the empty file and the sample's first small items.
    least = 1 if target == 'pst' and room >= 1 << 20 else 0
    if can_mount() and mount_tmpfs(point, room):
        try:
            run = subprocess.run(save_command(scan_dump, target, out, sample), capture_output=True, timeout=600)
            check_fault_row(target, 'full', run, out, work, least)
        finally:
            unmount(point)
        return
    # No mount here: every file may grow to a part of the room only.
    os.makedirs(point, exist_ok=True)
    limit = max(room // 8, 16 * 1024)

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    run = subprocess.run(save_command(scan_dump, target, out, sample), capture_output=True, timeout=600,
                         preexec_fn=limited)
    check_fault_row(target, 'full', run, out, work, least if limit >= 1 << 20 else 0)


def inside(point):
    """The save's output folder in a folder it may not write: one to be made
    there, as the window's save makes a folder named after the source."""
    return os.path.join(point, 'Recovered')


def readonly_row(scan_dump, target, sample, work):
    point = os.path.join(work, 'readonly')
    if can_mount() and mount_tmpfs(point, 1 << 20):
        try:
            if subprocess.run(['mount', '-o', 'remount,ro', point], capture_output=True).returncode != 0:
                print('SKIP: the tmpfs could not be made read-only')
                sys.exit(SKIP)
            run = subprocess.run(save_command(scan_dump, target, inside(point), sample), capture_output=True,
                                 timeout=600)
            check_fault_row(target, 'readonly', run, point, work)
        finally:
            unmount(point)
        return
    if os.geteuid() == 0:
        print('SKIP: root may write anywhere and nothing may be mounted here')
        sys.exit(SKIP)
    os.makedirs(point, exist_ok=True)
    os.chmod(point, 0o555)
    try:
        run = subprocess.run(save_command(scan_dump, target, inside(point), sample), capture_output=True, timeout=600)
        check_fault_row(target, 'otheruser', run, point, work)
    finally:
        os.chmod(point, 0o755)


def otheruser_row(scan_dump, target, sample, work):
    """A folder of root's, the save run as "nobody" (root may write anywhere;
    a user's own folder of mode 0555 serves where the test is no root)."""
    if os.geteuid() != 0:
        point = os.path.join(work, 'theirs')
        os.makedirs(point, exist_ok=True)
        os.chmod(point, 0o555)
        try:
            run = subprocess.run(save_command(scan_dump, target, inside(point), sample), capture_output=True,
                                 timeout=600)
            check_fault_row(target, 'otheruser', run, point, work)
        finally:
            os.chmod(point, 0o755)
        return
    import pwd
    try:
        nobody = pwd.getpwnam('nobody')
    except KeyError:
        print('SKIP: there is no user "nobody" to save as')
        sys.exit(SKIP)
    # What nobody reads and writes: the sample, its own temporary folder.
    shared = os.path.join(work, 'as-nobody')
    os.makedirs(shared, exist_ok=True)
    os.chmod(work, 0o755)
    os.chmod(shared, 0o777)
    own_sample = os.path.join(shared, os.path.basename(sample))
    shutil.copyfile(sample, own_sample)
    os.chmod(own_sample, 0o644)
    temp = os.path.join(shared, 'tmp')
    os.makedirs(temp, exist_ok=True)
    os.chmod(temp, 0o1777)
    point = os.path.join(work, 'theirs')
    os.makedirs(point, exist_ok=True)
    os.chmod(point, 0o755)

    def as_nobody():
        os.setgroups([])
        os.setresgid(nobody.pw_gid, nobody.pw_gid, nobody.pw_gid)
        os.setresuid(nobody.pw_uid, nobody.pw_uid, nobody.pw_uid)

    env = dict(os.environ, TMPDIR=temp, HOME=temp)
    probe = subprocess.run(['/bin/sh', '-c', 'test -x "$0" && test -r "$1"', scan_dump, own_sample],
                           preexec_fn=as_nobody, env=env)
    if probe.returncode != 0:
        print('SKIP: "nobody" cannot run %s here' % scan_dump)
        sys.exit(SKIP)
    run = subprocess.run(save_command(scan_dump, target, inside(point), own_sample), capture_output=True, timeout=600,
                         preexec_fn=as_nobody, env=env)
    check_fault_row(target, 'otheruser', run, point, work)


def killed_row(scan_dump, target, sample, work):
    """The program killed while it writes the store, early, half-way and late
    (the store closes folders in the background meanwhile); what is left
    reads, and a second save into the same store adds its items to it."""
    for threshold in (64 * 1024, 400 * 1024, 1200 * 1024):
        print('killed once the store holds %d bytes' % threshold)
        killed_at(scan_dump, target, sample, work, threshold)


def killed_at(scan_dump, target, sample, work, threshold):
    out = os.path.join(work, 'store')
    # The save runs at the lowest priority so that this poll, on a busy
    # machine too, sees the store grow; a save that still ends first is
    # tried again a few times before the row is given up.
    for attempt in range(5):
        shutil.rmtree(out, ignore_errors=True)
        child = subprocess.Popen(save_command(scan_dump, target, out, sample), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, preexec_fn=lambda: os.nice(19))
        # Killed once the store has taken that much.
        deadline = time.time() + 60
        while time.time() < deadline and child.poll() is None:
            size = sum(os.path.getsize(p) for p in files_under(out)) if os.path.isdir(out) else 0
            if size > threshold:
                break
            time.sleep(0.001)
        if child.poll() is None:
            break
        print('attempt %d: the save ended before it could be killed' % (attempt + 1))
    if child.poll() is not None:
        fail('the save ended before it could be killed; the row proves nothing')
        return
    child.send_signal(signal.SIGKILL)
    child.wait()
    left = count_on_disk(target, out, work)
    print('%d message(s) read back after the kill' % left)
    run = subprocess.run(save_command(scan_dump, target, out, sample), capture_output=True, timeout=600)
    saved, headline, fails = parse_report(run.stdout)
    if saved is None:
        fail('the second save printed no report: %s' % run.stderr.decode('utf-8', 'replace')[:300])
        return
    found = count_on_disk(target, out, work)
    if found != left + saved:
        fail('after the kill %d read back, the second save counts %d saved, the reader finds %d in all'
             % (left, saved, found))
    if fails and not headline.startswith(NOT_ALL_SAVED):
        fail('%d failure(s), yet the headline says: %s' % (len(fails), headline))
    print('second save: saved %d, read back %d in all; headline: %s' % (saved, found, headline))


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    scan_dump, fixtures, work, target, fault = sys.argv[1:]
    sample = os.path.join(fixtures, 'pst', SAMPLE.get(target, DEFAULT_SAMPLE))
    work = os.path.join(work, '%s-%s' % (target, fault))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rows = {'full': full_row, 'readonly': readonly_row, 'otheruser': otheruser_row, 'killed': killed_row}
    rows[fault](scan_dump, target, sample, work)
    if FAILURES:
        print('%d failure(s)' % len(FAILURES))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print('OK')
    return 0


if __name__ == '__main__':
    sys.exit(main())
