#!/usr/bin/env python3
"""Runs the lesson pages' command blocks as a learner pastes them at a
terminal, and compares what each prints with the output block after it.

    python3 tests/readme.py [--folder DIR] [--compilers 'C...'] [--root DIR] [--windows]
                            [--update] [--any-machine] [--most-words N] [--most-examples N] [PAGE...]
    python3 tests/readme.py --cmd-plan FILE [PAGE...]     (the cmd blocks, for --cmd-run)
    python3 tests/readme.py --cmd-run FILE                (on Windows, in cmd)

CONTRIBUTING.md ("The lesson pages' examples") says what a page may hold and how its blocks run. In
short: cmark-gfm, the parser GitHub renders pages with, reads each page (by default README.md and
every .md or .markdown page under labs/), so that every code block a reader sees is found, however
it is written. Every code block needs a marker, an HTML comment of its own above it:
<!-- !test in|check|skip|cmd NAME --> above a command block, out NAME above an output block, patch
PATH above a diff block, skip WHY above any other, and exit N or compilers C... above an in or
check block. A block that is run is one line in a small
grammar (read_command). Each page runs in git folders of its own, one for each compiler, in which a
change to the program is staged first; a block runs with bash on a pseudo-terminal, and this
process, the subreaper of all that a block starts, ends every process it leaves. The output blocks
hold the words of Debian 12's toolchain: elsewhere the run is skipped (status 77), unless
README_TEST_REQUIRED is set, as CI sets it.
"""

import argparse
import dataclasses
import difflib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

PROGRAM_SOURCE = 'src/returnCopyTest.cpp'
# Every block that is run starts with this: the file as the last commit has
# it, in the folder and in git's index, whatever the learner changed.
RESTORE = 'git checkout HEAD -- ' + PROGRAM_SOURCE
# What a cmd line has in place of g++'s build and run.
CMD_BUILD_AND_RUN = 'cl /nologo /EHsc /W4 src\\returnCopyTest.cpp && returnCopyTest'
CL_SOURCE_LINE = 'returnCopyTest.cpp'  # what cl prints of the file it compiles
# Each learner's folder holds this change, staged, before a page's first
# block: a block that did not put the file back would compile it, and fail.
STAGED_CHANGE = '#error a staged change: a block that does not put the file back compiles this\n'

COMPILERS = ('g++', 'clang++', 'c++')
# A word that names a C or C++ compiler, maybe by a path or with a version.
COMPILER_WORD = re.compile(r'(.*/)?([A-Za-z0-9_]+-)*(g\+\+|c\+\+|gcc|cc|clang\+\+|clang)(-[0-9][0-9.]*)?')
# The options a compile may have, besides -o NAME; none runs another program.
COMPILER_OPTION = re.compile(
    r'-(std=(c|gnu)\+\+[0-9a-z]+|W[a-z][a-z0-9=-]*|O[0-3s]?|g|fsanitize=[a-z,]+|fno-elide-constructors)')
NAME = r'[A-Za-z0-9_][A-Za-z0-9_.-]*'  # a program, in the clone's top folder
COUNT = r'[1-9][0-9]*'  # a line count, or a line's number
PATH = r'[A-Za-z0-9_][A-Za-z0-9_./-]*'  # a file in the clone
PLAIN_WORD = re.compile(r'[A-Za-z0-9_./:=+,@-]+')
REDIRECTIONS = ('2>&1', '>/dev/null', '2>/dev/null')
# The other commands a block may use, each as its words must be, and the
# readers that may follow a |: they read all they are given, so that a
# writer's status is its own, never a race with its reader.
COMMANDS = {'rm': (fr'rm -f {NAME}', "rm is used as `rm -f NAME`, NAME a program in the clone's top folder"),
            'cat': (fr'cat( -A| {PATH})*', 'cat is used as `cat [-A] [FILE...]`'),
            'tail': (fr'tail -n {COUNT}( {PATH})?', 'tail is used as `tail -n N [FILE]`, N from 1'),
            'sed': (fr'sed -n {COUNT},{COUNT}p( {PATH})?', 'sed is used as `sed -n N,Mp [FILE]`, N from 1'),
            'echo': (r'echo( \S+)*', ''), 'sleep': (r'sleep [0-9]+', 'sleep takes a number of seconds'),
            'true': ('true', 'true takes no arguments'), 'false': ('false', 'false takes no arguments')}
READER = re.compile(fr'cat|tail -n {COUNT}|sed -n {COUNT},{COUNT}p')

# What a code block's info string makes it, by its first word. Any other
# word fails, so that no new way of showing a command goes unread.
SHELLS = {'console', 'terminal', 'cmd', 'bat', 'batch', 'batchfile', 'dosbatch', 'winbatch', 'doscon', 'ps',
          'ps1', 'psm1', 'ps1con', 'posh', 'nu'}  # and any word with "sh" in it
KINDS = {'diff': {'diff', 'patch', 'udiff'},
         'plain': {'', 'text', 'txt', 'plaintext', 'plain', 'output', 'none', 'console-output'},
         'source': {'c', 'cpp', 'c++', 'cxx', 'cc', 'h', 'hpp', 'cmake', 'json', 'yaml', 'yml', 'toml', 'ini',
                    'xml', 'markdown', 'md'}}
MARKER_LIKE = re.compile(r'!test|^\s*<!--\s*!?\s*test([^a-z0-9]|$)', re.M)
# One HTML comment, as a browser reads it: <!--> and <!---> end at once,
# and the first --> or --!> ends it.
COMMENT = re.compile(r'\s*<!--(?!-?>)((?!--!?>).)*-->\s*', re.S)
# The inline HTML a page may hold besides comments: tags that mark words,
# not blocks (a <pre> closes the paragraph it is in, and shows code).
PHRASING = {'a', 'abbr', 'b', 'br', 'cite', 'code', 'em', 'i', 'kbd', 'mark', 'q', 's', 'samp', 'small', 'span',
            'strong', 'sub', 'sup', 'u', 'var', 'wbr'}
MARKER = re.compile(r'<!-- !test ([a-z]+) (\S|\S.*\S) -->')
NOT_A_MARKER = 'not a marker, though it looks like one: <!-- !test VERB ARGUMENT --> on a line of its own'

# The toolchain whose words the pages show: Debian 12's.
VERSIONS = {'g++': '12.2.0', 'clang++': '14.0.6', 'clang++-19': '19.1.7',
            'x86_64-w64-mingw32-g++-posix': '12-posix'}
BLOCK_LIMIT = 120  # seconds; every block takes a few

# The command interpreter's words about pause: dash's on the pages; Wine's
# cmd's or cmd's own in a Windows run, where no key comes, so that the
# program's next line may follow on the same line; cmd's, as a page shows it.
PAGE_PAUSE = 'sh: 1: pause: not found'
WINDOWS_PAUSE = re.compile(r'Press any key to continue ?(\. ?\. ?\.|\.\.\.) ?')
CMD_PAUSE = 'Press any key to continue . . .'

# What a terminal shows of colours and links: nothing. The colours are SGR
# codes for bold, faint, italic, underline and a text colour, each maybe
# followed by the erase to the line's end that GCC puts after them: none that
# hides text (black, a background, conceal). A link's address is printable.
SGR = rb'(0?[0-4]|2[2-4]|3[1-79]|9[1-7])'
COLOURS = re.compile(rb'\x1b\[(' + SGR + rb'(;' + SGR + rb')*)?m(\x1b\[K)?|\x1b\]8;[\x20-\x7e]*(\x07|\x1b\\)')


class PageError(Exception):
    def __init__(self, page, line, message):
        super().__init__(f'{page}:{line}: {message}')


class Stopped(Exception):
    """A signal asked the run to end, with status code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class NotRun(Exception):
    """The check cannot run here."""


@dataclasses.dataclass
class Block:
    """An in or check block."""
    page: str
    line: int  # its marker's
    verb: str
    name: str
    text: str
    status: int
    only: list  # the compilers it runs with, where a marker names them
    patches: list = dataclasses.field(default_factory=list)
    runs_program: bool = False
    commands: int = 0
    output: list = None  # its output block's lines
    output_lines: tuple = None  # where they stand on the page, for --update


@dataclasses.dataclass
class Page:
    path: Path
    shown: str  # its name in messages
    lines: list = None
    blocks: list = dataclasses.field(default_factory=list)
    patches: dict = dataclasses.field(default_factory=dict)  # those its diff blocks show -> their markers' lines
    programs: set = dataclasses.field(default_factory=set)  # those its blocks build
    cmd_blocks: list = dataclasses.field(default_factory=list)  # (in block, cmd line)
    cmd_outputs: list = dataclasses.field(default_factory=list)  # (in block, first line, last line, lines)
    words: int = 0
    updates: list = dataclasses.field(default_factory=list)  # (first line, last line, text)


# --- Reading a page ---------------------------------------------------------------------------

NS = '{http://commonmark.org/xml/1.0}'
LEAVES = {'code_block', 'html_block', 'paragraph', 'heading', 'thematic_break', 'table'}


def kind(node):
    return node.tag[len(NS):]


def line_of(node):
    return int(node.get('sourcepos').split(':')[0])


def leaves(node):
    """The page's leaf blocks, in order, whatever lists, quotes and footnotes hold them."""
    stack = list(reversed(node))
    while stack:
        child = stack.pop()
        if kind(child) in LEAVES:
            yield child
        else:
            stack += reversed(child)


def block_kind(info):
    """command, diff, plain or source, or None where the check does not know the info string."""
    word = re.match(r'[{.]*([a-z0-9_+-]*)', info.lower()).group(1)
    if 'sh' in word or word in SHELLS:
        return 'command'
    return next((name for name, words in KINDS.items() if word in words), None)


def parse(path, shown, cmark):
    """The page as GitHub reads it, cmark-gfm's tree with GitHub's extensions, and its lines."""
    data = path.read_bytes()
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as error:
        raise PageError(shown, data[:error.start].count(b'\n') + 1, 'bytes that are not UTF-8') from None
    for number, line in enumerate(text.split('\n'), 1):
        odd = [c for c in line.removesuffix('\r') if ord(c) < 32 and c != '\t' or 0x7f <= ord(c) < 0xa0
               or 0xfdd0 <= ord(c) <= 0xfdef or ord(c) & 0xfffe == 0xfffe]
        if odd:
            what = 'control character' if ord(odd[0]) < 0xa0 else 'noncharacter'
            raise PageError(shown, number, f'a {what}, U+{ord(odd[0]):04X}, which a reader does not see, and which '
                            'may make Markdown read the page otherwise')
    extensions = [word for name in ('table', 'strikethrough', 'autolink', 'tagfilter', 'tasklist', 'footnotes')
                  for word in ('-e', name)]
    parsed = subprocess.run([cmark, '-t', 'xml', '--sourcepos', *extensions], input=data, capture_output=True,
                            check=False)
    # Its XML names a footnote's nodes <unknown>, which is no XML name.
    xml = parsed.stdout.replace(b'<<unknown>', b'<footnote').replace(b'</<unknown>>', b'</footnote>')
    try:
        tree = ET.fromstring(xml)
    except ET.ParseError as error:
        raise PageError(shown, 1, f'cmark-gfm could not read it ({error}): '
                        f'{parsed.stderr.decode(errors="replace")}') from None
    # Lines as cmark-gfm counts them: only a \n (or \r\n) ends one.
    return tree, re.findall(r'[^\n]*\n|[^\n]+$', text)


def prose_words(node):
    """The words a reader reads in a leaf block that is not code."""
    parts = [part.text or '' if kind(part) in ('text', 'code') else ' ' for part in node.iter()
             if kind(part) in ('text', 'code', 'softbreak', 'linebreak', 'table_cell')]
    return len(''.join(parts).split())


def fenced(node, lines):
    """Whether a code block is fenced and closed, at the top level: one --update can write."""
    first, last = line_of(node), int(node.get('sourcepos').split('-')[1].split(':')[0])
    opening = re.match(r' {0,3}(`{3,}|~{3,})', lines[first - 1])
    closing = lines[last - 1].strip() if first < last <= len(lines) else ''
    return bool(opening) and closing.startswith(opening.group(1)) and set(closing) == {opening.group(1)[0]}


class PageReader:
    """Reads one page's blocks and markers, and checks their form."""

    def __init__(self, page, options, root):
        self.page, self.options, self.root = page, options, root
        self.pending = None  # (verb, argument, line) of the marker above the next block
        self.exit = self.compilers = None  # from the exit and compilers markers above it
        self.awaiting = None  # the in block whose output block comes next
        self.uncompared = 0  # the line of a command block just before, not compared
        self.cmd = None  # the in block whose cmd block is just before
        self.after_output = False  # whether an output block is just before, with no text between
        self.named = {}

    def fail(self, line, message):
        raise PageError(self.page.shown, line, message)

    def marked(self):
        return self.pending or self.exit is not None or self.compilers is not None

    def read(self, cmark):
        tree, self.page.lines = parse(self.page.path, self.page.shown, cmark)
        top = set(tree)
        for node in leaves(tree):
            if kind(node) == 'html_block':
                self.html_block(node)
            elif kind(node) == 'code_block':
                self.code_block(node, node in top)
            else:
                for inline in node.iter(NS + 'html_inline'):
                    self.inline_html(inline)
                if self.marked():
                    self.fail(line_of(node), 'text between a marker and its block')
                self.page.words += prose_words(node)
                self.after_output = False
        if self.marked():
            self.fail(len(self.page.lines), 'a marker at the end, with no block after it')
        if self.awaiting:
            self.fail(self.awaiting.line, f'the command block "{self.awaiting.name}" has no output block after it')
        if not self.page.blocks:
            self.fail(1, 'no example: no command block has an in or check marker')
        # One class period, at most.
        if len(self.page.blocks) > self.options.most_examples:
            self.fail(1, f'{len(self.page.blocks)} examples that run: one class period has at most '
                      f'{self.options.most_examples}')
        if self.page.words > self.options.most_words:
            self.fail(1, f'{self.page.words} words of prose: one class period has at most {self.options.most_words}')

    def html_block(self, node):
        line, literal = line_of(node), node.text or ''
        if MARKER_LIKE.search(literal.lower()):
            self.marker(line, literal)
        elif not COMMENT.fullmatch(literal):
            self.fail(line, 'an HTML block that is not one comment: GitHub shows what some of them hold '
                      '(<pre>, <details>...), which the check does not read')

    def inline_html(self, node):
        literal = node.text or ''
        if MARKER_LIKE.search(literal.lower()):
            self.fail(line_of(node), NOT_A_MARKER)
        tag = re.match(r'</?([A-Za-z][A-Za-z0-9-]*)', literal)
        if not (COMMENT.fullmatch(literal) or tag and tag.group(1).lower() in PHRASING):
            self.fail(line_of(node), f'inline HTML, {literal.strip()[:40]}: only comments and tags that mark '
                      'words (<b>, <code>...) may stand in a paragraph, for GitHub shows what others hold')

    def marker(self, line, literal):
        match = MARKER.fullmatch(literal.rstrip('\n'))
        if not match:
            self.fail(line, NOT_A_MARKER)
        verb, argument = match.groups()
        if '-->' in argument:
            self.fail(line, 'two markers on one line')
        if self.pending:
            self.fail(self.pending[2], 'the marker is not followed by its block')
        if verb in ('in', 'check') and argument in self.named:
            self.fail(line, f'a second command block named "{argument}" (the first is at line '
                      f'{self.named[argument].line})')
        if verb in ('out', 'skip', 'patch', 'cmd') and (self.exit is not None or self.compilers is not None):
            self.fail(line, 'an exit or compilers marker belongs above an in or check block')
        if verb in ('in', 'check', 'out', 'skip', 'patch', 'cmd'):
            self.pending = (verb, argument, line)
        elif verb == 'exit':
            if not re.fullmatch(r'[0-9]{1,3}', argument) or int(argument) > 255:
                self.fail(line, f'"{argument}" is not an exit status')
            if int(argument) == 124:
                self.fail(line, '124 is the status of a block that ran out of time, which always fails')
            if self.exit is not None:
                self.fail(line, 'a second exit marker for one block')
            self.exit = int(argument)
        elif verb == 'compilers':
            for compiler in argument.split():
                if compiler not in self.options.compilers and not self.options.windows:
                    self.fail(line, f'"{compiler}" is not one of {" ".join(self.options.compilers)}')
            if self.compilers is not None:
                self.fail(line, 'a second compilers marker for one block')
            self.compilers = argument.split()
        else:
            self.fail(line, f'unknown marker "{verb}"')

    def code_block(self, node, top):
        line, info = line_of(node), node.get('info', '')
        what, closed = block_kind(info), fenced(node, self.page.lines)
        writable = top and closed  # a block --update can write
        verb, name, marker_line = self.pending or (None, None, 0)
        body = (node.text or '').split('\n')
        if body[-1] == '':
            body.pop()
        if self.awaiting and (verb, name) != ('out', self.awaiting.name):
            self.fail(line, f'the next block after the command block "{self.awaiting.name}" (line '
                      f'{self.awaiting.line}) is its output block, marked <!-- !test out {self.awaiting.name} -->')
        if verb in ('in', 'check', 'cmd') and what != 'command':
            self.fail(line, "a command block opens with a shell's name, as ```sh does")
        if verb == 'out' and not self.awaiting:
            self.fail(line, f'the output block "{name}" is not the next block after its command block')
        if verb == 'out' and (info or not closed):
            self.fail(line, 'an output block is fenced, and its fence stands alone, with no info string')
        if verb == 'patch' and what != 'diff':
            self.fail(line, 'a patch is shown in a block that opens with ```diff')
        if verb in (None, 'skip'):
            self.unrun(line, info, what, body, writable, verb)
        self.uncompared = 0
        self.pending = self.cmd = None
        self.after_output = verb == 'out'
        text = None
        if what == 'command':
            text = self.command_block(line, verb, body)
        if verb in ('in', 'check'):
            self.run_block(verb, name, marker_line, text)
        elif verb == 'out':
            self.awaiting.output = body
            self.awaiting.output_lines = (line + 1, line + len(body)) if writable else None
            self.awaiting = None
        elif verb == 'patch':
            self.patch_block(name, marker_line, line, body, writable)
        elif verb == 'cmd':
            self.cmd_block(name, marker_line, text)

    def unrun(self, line, info, what, body, writable, verb):
        """A block that is neither run nor compared: a skipped one, or one
        with no marker, which only a cmd block's output may be."""
        if verb is None and (self.exit is not None or self.compilers is not None):
            self.fail(line, 'an exit or compilers marker above a block with no in or check marker')
        if verb is None and what == 'command':
            self.fail(line, 'a command block with no marker (in, check or skip) above it')
        if verb is None and what == 'diff':
            self.fail(line, 'a diff block with no marker (patch PATH) above it')
        if verb is None and what is None:
            self.fail(line, f'a block of a kind the check does not know, "{info}": a command block names its '
                      'shell (sh, bat...), others say diff, cpp, text and the like, or nothing')
        if what == 'plain' and self.cmd and verb is None:
            # What the cmd block just above prints; --update writes it once
            # it has written the in block's output.
            if body != cmd_output(self.cmd) and not self.options.update:
                self.fail(line, f'what the cmd block for "{self.cmd.name}" prints in cmd is:\n'
                          + '\n'.join(cmd_output(self.cmd)))
            if self.options.update and not writable:
                self.fail(line, '--update writes only fenced blocks at the top level of a page')
            self.page.cmd_outputs.append((self.cmd, line + 1, line + len(body), body))
            return
        if what == 'plain' and self.uncompared:
            self.fail(line, f'a plain block right after the command block at line {self.uncompared}, which is not '
                      'compared, reads as its output: mark that block in, and this one its output block')
        if what == 'plain' and self.after_output:
            self.fail(line, 'a plain block right after an output block reads as more of that output: put a '
                      'sentence between them')
        if verb is None:
            self.fail(line, 'a block with no marker: one that is neither run nor compared is marked '
                      '<!-- !test skip WHY -->')

    def command_block(self, line, verb, body):
        if len(body) != 1 or not body[0].strip():
            self.fail(line, 'a command block is one line, which a learner pastes alone')
        if '<<' in body[0]:
            self.fail(line, 'a command block holds no here-document')
        # A patch that any command block names, a skipped one too, is shown.
        for word in body[0].replace('\\', '/').split():
            if word.endswith('.patch') and word not in self.page.patches:
                self.fail(line, f'it names {word}, which no diff block above it on the page shows')
        if verb != 'in':
            self.uncompared = line
        return body[0]

    def run_block(self, verb, name, marker_line, text):
        block = Block(self.page.shown, marker_line, verb, name, text, self.exit or 0, self.compilers)
        try:
            block.patches, block.runs_program, block.commands, built = read_command(text, block.status,
                                                                                    self.options.files)
        except ValueError as error:
            self.fail(marker_line, f'in "{name}": {error}')
        self.page.programs |= built
        self.exit = self.compilers = None
        self.named[name] = block
        self.page.blocks.append(block)
        if verb == 'in':
            self.awaiting = block

    def patch_block(self, name, marker_line, line, body, writable):
        if not re.fullmatch(PATH, name) or not name.endswith('.patch') or '/../' in f'/{name}/':
            self.fail(marker_line, f'"{name}" is not a patch\'s path in the clone (letters, digits, _ . - /, '
                      'ending .patch)')
        if not (self.root / name).is_file():
            self.fail(marker_line, f'no such file: {name}')
        try:
            wanted = (self.root / name).read_bytes().decode('utf-8')
        except UnicodeDecodeError:
            self.fail(marker_line, f'{name} holds bytes that are not UTF-8, which a page cannot show')
        if wanted != ''.join(f'{part}\n' for part in body):
            if not self.options.update:
                lines = difflib.unified_diff(wanted.splitlines(), body, name, f'{self.page.shown}:{line}', lineterm='')
                self.fail(line, f'the diff block is not the file {name}, byte for byte:\n'
                          + '\n'.join('    ' + cat_v(part) for part in lines))
            if not writable:
                self.fail(line, '--update writes only fenced blocks at the top level of a page')
            self.page.updates.append((line + 1, line + len(body), wanted))
        self.page.patches[name] = marker_line

    def cmd_block(self, name, marker_line, text):
        """A cmd block is its in block's line, in cmd, with cl in place of g++."""
        block = self.named.get(name)
        if not block or block.verb != 'in' or not block.runs_program or block.status != 0:
            self.fail(marker_line, f'"{name}" is not an in block above it that runs the program and ends well')
        setup = ' && '.join([RESTORE] + [f'git apply {patch}' for patch in block.patches])
        linux = f'{setup} && g++ {PROGRAM_SOURCE} -o returnCopyTest && ./returnCopyTest'
        if block.text != linux:
            self.fail(marker_line, f'"{name}" has a cmd block only where it is `{linux}`')
        # cmd's paths have \ where the shell's have /.
        wanted = setup.replace('/', '\\') + ' && ' + CMD_BUILD_AND_RUN
        if text != wanted:
            self.fail(marker_line, f'in cmd "{name}": the line is `{wanted}`')
        if any(other is block for other, _ in self.page.cmd_blocks):
            self.fail(marker_line, f'a second cmd block for "{name}"')
        self.page.cmd_blocks.append((block, text))
        self.cmd = block


def cmd_output(block):
    """What an in block's cmd line prints in cmd: cl's line, then the in
    block's output, with cmd's words about pause in place of dash's."""
    return [CL_SOURCE_LINE] + [CMD_PAUSE if line == PAGE_PAUSE else line for line in block.output]


def read_command(text, exit_status, files=()):
    """Checks the one line of a run block, and returns the patches it
    applies, whether it runs a program it builds, how many commands it
    has, and the programs it builds; a ValueError says what is wrong.
    FILES are the clone's files, the only ones besides the programs a
    block builds that it may read.

    The line is one && list of pipelines of plain words, with the
    redirections 2>&1, >/dev/null and 2>/dev/null, and only these commands:
        git checkout HEAD -- src/returnCopyTest.cpp   first, always
        git apply PATH.patch                          right after it, once or more
        g++, clang++, c++ OPTION... src/returnCopyTest.cpp -o NAME
            with -std=, -W..., -O..., -g, -fsanitize=, -fno-elide-constructors
        ./NAME                                        first in a later && part than its compile
        rm -f NAME, cat, tail, sed, echo, sleep, true, false, as COMMANDS has them
    After a |, only a READER, and before it no redirection to /dev/null. No
    word names a path outside the clone, or a compiler by a path or a
    versioned name. A block whose compile is meant to fail (an exit status,
    the compiler last) runs rm -f NAME before it, so that no earlier
    program stays to be taken for its own.
    """
    tokens = text.split()
    words, redirections, part, after_pipe, commands, runs = [], [], 0, False, 0, False
    building, built, removed, patches, last_compile = set(), set(), set(), [], None
    for token in tokens + ['&&']:
        if token in REDIRECTIONS:
            if not words:
                raise ValueError('a redirection before its command')
            redirections.append(token)
            continue
        if token not in ('&&', '|'):
            if not PLAIN_WORD.fullmatch(token):
                raise ValueError(f'"{token}" is not a plain word: a run block holds only words, &&, |, 2>&1, '
                                 '>/dev/null and 2>/dev/null')
            if COMPILER_WORD.fullmatch(token) and token not in COMPILERS:
                raise ValueError(f'"{token}" names a compiler by a path or a versioned name; '
                                 'the blocks say g++, clang++ or c++')
            if token.startswith(('/', '~')) or '/../' in f'/{token}/':
                raise ValueError(f'"{token}" names a path outside the clone')
            words.append(token)
            continue
        if not words:
            raise ValueError('a command is missing before or after && or |')
        if token == '|' and ('>/dev/null' in redirections or '2>/dev/null' in redirections):
            raise ValueError(f'{words[0]} sends its output to /dev/null before a |: '
                             'the pipe would not get what the page says it does')
        command, line, last_compile = words[0], ' '.join(words), None
        if after_pipe:
            if not READER.fullmatch(line):
                raise ValueError(f'after a |, only cat, tail -n N and sed -n N,Mp, which read all they are '
                                 f'given: `{line}`')
        elif line == RESTORE:
            if part != 0:
                raise ValueError(f'{RESTORE} comes first, as `{RESTORE} &&`')
        elif command == 'git' and len(words) == 3 and words[1] == 'apply':
            if part != len(patches) + 1 or not text.startswith(RESTORE + ' '):
                raise ValueError(f'a block that applies a patch starts `{RESTORE} && git apply PATH &&`')
            if not words[2].endswith('.patch'):
                raise ValueError('git apply takes a patch whose name ends in .patch, shown above')
            patches.append(words[2])
        elif command == 'git':
            raise ValueError(f'git: a run block uses `{RESTORE}` and `git apply PATH` alone')
        elif command in COMPILERS:
            output, rest = None, iter(words[1:])
            for word in rest:
                if word == '-o':
                    output = next(rest, '')
                    if not re.fullmatch(NAME, output):
                        raise ValueError("-o names a program in the clone's top folder")
                elif word != PROGRAM_SOURCE and not COMPILER_OPTION.fullmatch(word):
                    raise ValueError(f'{command}\'s "{word}" is not among the options a block may give '
                                     '(-std=, -W..., -O, -g, -fsanitize=, -fno-elide-constructors, -o NAME)')
            if not output:
                raise ValueError(f'{command} names its program with -o NAME')
            building.add(output)
            last_compile = output
        elif command.startswith('./'):
            if command[2:] not in built:
                raise ValueError(f'it runs {command}, which no earlier part of the block builds (with -o '
                                 f'{command[2:]} before an &&): that would run an earlier block\'s program')
            if len(words) != 1:
                raise ValueError(f'{command} takes no arguments')
            runs = True
        elif command in COMMANDS:
            form, problem = COMMANDS[command]
            if not re.fullmatch(form, line):
                raise ValueError(problem)
            if command == 'rm':
                removed.add(words[2])
            first_file = {'cat': 1, 'tail': 3, 'sed': 3}.get(command, len(words))
            for word in words[first_file:]:
                if word != '-A' and word not in files and word not in built:
                    raise ValueError(f'{command} reads {word}, which is neither a file of the clone nor a program '
                                     'the block builds: a learner who pastes the block alone has none')
        else:
            raise ValueError(f'"{command}" is not one of the commands a run block may use (git, g++, clang++, '
                             'c++, ./NAME, rm, cat, tail, sed, echo, sleep, true, false)')
        commands += 1
        words, redirections, after_pipe = [], [], token == '|'
        if token == '&&':  # what a part compiled is there for the parts after it
            built, building, part = built | building, set(), part + 1
    if text != RESTORE and not text.startswith(RESTORE + ' && '):
        raise ValueError(f'it starts `{RESTORE} &&`, so that it stands alone: the file may hold any change '
                         'of the learner\'s, staged or not')
    if exit_status != 0 and last_compile and last_compile not in removed:
        raise ValueError(f'its compile is meant to fail, so it runs rm -f {last_compile} before it: '
                         'a learner must not run the earlier program in its place')
    return patches, runs, commands, built


def cat_v(text):
    """Text as `cat -v` shows it: control characters as ^X."""
    return ''.join(f'^{chr(ord(c) ^ 64)}' if ord(c) < 32 and c != '\t' or c == '\x7f' else c for c in text)


# --- Running blocks ---------------------------------------------------------------------------


def process_tree():
    """Each process's children, from /proc."""
    tree = {}
    for entry in filter(str.isdigit, os.listdir('/proc')):
        try:
            stat = Path(f'/proc/{entry}/stat').read_bytes()
        except OSError:
            continue
        # The name, in parentheses, may hold spaces, ')' and any byte.
        tree.setdefault(int(stat[stat.rindex(b')') + 2:].split()[1]), []).append(int(entry))
    return tree


def descendants():
    """The processes below this one."""
    tree, found, queue = process_tree(), [], [os.getpid()]
    while queue:
        below = tree.get(queue.pop(), [])
        found += below
        queue += below
    return found


def children():
    """The processes whose parent is this one."""
    return process_tree().get(os.getpid(), [])


def end_all():
    """Ends every process this one has left. As the subreaper of all it
    starts, it gets each orphan as its parent dies, whatever its group,
    session or environment. All are stopped first, so that none can start
    another while they are killed; then each is killed, and this waits for
    its children, until none is left."""
    while below := descendants():
        stopped = set()
        while new := set(below) - stopped:
            for pid in new:
                signal_process(pid, signal.SIGSTOP)
            stopped |= new
            below = descendants()
        for pid in stopped:
            signal_process(pid, signal.SIGKILL)
        for pid in children():
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


def signal_process(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def become_subreaper():
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
        raise NotRun(f'prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}')


def spawn(argv, cwd, env, terminal):
    """Starts argv in a session of its own; its output, and on a terminal of
    80 columns its input too, is at the descriptor returned."""
    if terminal:
        import pty  # pylint: disable=import-outside-toplevel
        pid, fd = pty.fork()
    else:
        fd, write = os.pipe()
        pid = os.fork()
    if pid == 0:
        try:
            if terminal:
                import fcntl, struct, termios  # noqa: E401  pylint: disable=import-outside-toplevel
                fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
            else:
                os.setsid()
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                os.dup2(write, 1)
                os.dup2(write, 2)
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    if not terminal:
        os.close(write)
    return pid, fd


def run(argv, cwd, env, limit, terminal):
    """Runs argv, reading what it prints, until it ends or LIMIT seconds
    have passed, then ends all it left. Returns its status (124 where the
    time ran out, 128+N where signal N ended it) and its output."""
    import select  # pylint: disable=import-outside-toplevel
    pid, fd = spawn(argv, cwd, env, terminal)
    ended = os.pidfd_open(pid)  # readable once the process has ended
    output, status, open_ = bytearray(), None, True
    deadline = time.monotonic() + limit
    try:
        while status is None:
            left = deadline - time.monotonic()
            if left <= 0:
                status = 124
                break
            ready = select.select([ended] + [fd] * open_, [], [], left)[0]
            if fd in ready:
                open_ = read_some(fd, output)
            if ended in ready:
                code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
                status = code if code >= 0 else 128 - code
    finally:
        os.close(ended)
        end_all()
        # What it wrote before it ended; no process is left to write more.
        while open_ and select.select([fd], [], [], 1)[0] and read_some(fd, output):
            pass
        os.close(fd)
    return status, bytes(output)


def read_some(fd, output):
    """Reads what fd has; returns whether it is still open."""
    try:
        chunk = os.read(fd, 65536)
    except OSError:  # a terminal whose every other end has closed
        return False
    output += chunk
    return bool(chunk)


def shown_output(raw, work=None):
    """The text a terminal shows of raw output, and what it holds that a
    terminal does not show as text, or a learner would not see, if anything."""
    text = COLOURS.sub(b'', raw).replace(b'\r\n', b'\n')
    bad = []
    if work and os.fsencode(work) in text:
        bad.append(f"the check's own folder, {work}, which a learner's terminal does not show")
    controls = sum(1 for byte in text if byte < 32 and byte not in b'\t\n' or byte == 127)
    if controls:
        bad.append(f'{controls} control characters (a NUL, an escape sequence other than colours)')
    if b'\r' in text:
        bad.append(f'{text.count(13)} carriage returns (from Windows line ends, or a line written over)')
    if re.search(rb'\xc2[\x80-\x9f]', text):
        bad.append('C1 control characters')
    try:
        text.decode('utf-8')
    except UnicodeDecodeError:
        bad.append('bytes that are not UTF-8')
    return text, bad


def lines_of(text):
    lines = text.split('\n')
    return lines[:-1] if lines[-1] == '' else lines


def matching(wanted, got):
    """The lines printed, each that matches the output block's line as the
    page has it: there "…" is one word that changes from run to run."""
    def matches(page, line):
        return page == line or '…' in page and re.fullmatch(r'\S+'.join(map(re.escape, page.split('…'))), line)
    return [wanted[i] if i < len(wanted) and matches(wanted[i], line) else line for i, line in enumerate(got)]


def without_pause(wanted, got):
    """The program's lines on each side, where both have the command
    interpreter's words about pause: dash's on the page, Windows' in the
    run, the last time on each."""
    page_at = max((i for i, line in enumerate(wanted) if line == PAGE_PAUSE), default=-1)
    run_at = max((i for i, line in enumerate(got) if WINDOWS_PAUSE.match(line)), default=-1)
    if page_at < 0 or run_at < 0:
        return wanted, got
    rest = WINDOWS_PAUSE.sub('', got[run_at], count=1)
    return wanted[:page_at] + wanted[page_at + 1:], got[:run_at] + [rest] * bool(rest) + got[run_at + 1:]


def difference(wanted, got, page, label):
    """How the lines printed differ from the page's, or None where they match."""
    seen = matching(wanted, got)
    if seen == wanted:
        return None
    return [f'  {label} printed something else:'] + [
        '    ' + line for line in difflib.unified_diff(wanted, seen, page, label, lineterm='')]


class Runner:
    """Runs the pages' blocks in learners' folders under WORK."""

    def __init__(self, options, root, pages, work):
        self.options, self.root, self.pages, self.work = options, root, pages, work
        self.deadline = time.monotonic() + options.deadline
        # The learner's environment, free of the caller's settings that
        # change what the compilers, git or AddressSanitizer print; git
        # looks for no repository above the learner's folders.
        self.env = {'HOME': str(work), 'LC_ALL': 'C.UTF-8', 'TERM': 'xterm-256color', 'TMPDIR': str(work / 'tmp'),
                    'SHELL': shutil.which('bash'), 'GIT_CONFIG_NOSYSTEM': '1', 'GIT_CONFIG_GLOBAL': os.devnull,
                    'GIT_CEILING_DIRECTORIES': str(work), 'PATH': os.environ.get('PATH', os.defpath),
                    # and runs no hook that a program may have written
                    'GIT_CONFIG_COUNT': '1', 'GIT_CONFIG_KEY_0': 'core.hooksPath', 'GIT_CONFIG_VALUE_0': os.devnull}
        if options.windows:
            self.env.update({'WINEPREFIX': str(options.folder / 'wine'), 'WINEDEBUG': '-all',
                             'WINEDLLOVERRIDES': 'mscoree,mshtml=;winemenubuilder.exe=d'})

    def git(self, *arguments, cwd=None, check=True):
        return subprocess.run(['git', *arguments], cwd=cwd, env=self.env, check=check, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout

    def make_original(self):
        """The clone: the files of the root that git tracks or would track,
        as they are now, committed in a repository of its own."""
        original = self.work / 'original'
        for name in self.options.files:
            (original / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(self.root / name, original / name)
        if not (original / PROGRAM_SOURCE).is_file():
            raise NotRun(f'{self.root} has no {PROGRAM_SOURCE}')
        self.git('init', '-q', cwd=original)
        self.git('add', '-A', cwd=original)
        self.git('-c', 'user.name=learner', '-c', 'user.email=learner@example.invalid', 'commit', '-q', '-m',
                 'the clone', cwd=original)
        self.head = self.git('rev-parse', 'HEAD', cwd=original).strip()
        return original

    def check_patches(self, original):
        """Each patch, after those its blocks apply before it, applies where
        its hunk headers say (git applies a hunk whose lines have moved at an
        offset, under a header that misleads), and changes the program's
        file alone."""
        problems, trial = [], self.work / 'trial'
        # Each sequence of patches, with the first block that applies it;
        # a patch that no block applies, alone.
        sequences, shown = {}, {}
        for page in self.pages:
            for block in page.blocks:
                if block.patches:
                    sequences.setdefault(tuple(block.patches), f'{page.shown}:{block.line} ')
            for patch, line in page.patches.items():
                shown.setdefault(patch, f'{page.shown}:{line} ')
        for patch, where in shown.items():
            if not any(patch in sequence for sequence in sequences):
                sequences[(patch,)] = where
            touched = self.git('apply', '--numstat', '--summary', patch, cwd=original, check=False)
            if [line.split('\t')[-1] for line in touched.splitlines()] != [PROGRAM_SOURCE]:
                problems.append(f'{where}{patch} changes more than {PROGRAM_SOURCE}, or changes it otherwise '
                                f'than in its lines:\n{touched}')
        for sequence, where in sorted(sequences.items()):
            shutil.rmtree(trial, ignore_errors=True)
            shutil.copytree(original, trial, symlinks=True)
            for index, patch in enumerate(sequence):
                applying = subprocess.run(['git', 'apply', '-v', patch], cwd=trial, env=self.env, text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
                offsets = [line for line in applying.stdout.splitlines() if '(offset ' in line]
                after = f' after {", ".join(sequence[:index])}' if index else ''
                if applying.returncode != 0:
                    problems.append(f'{where}{patch} does not apply to {PROGRAM_SOURCE}{after}:\n{applying.stdout}')
                    break
                if offsets:
                    problems.append(f'{where}{patch} applies only at an offset, so its hunk headers name the wrong '
                                    'lines:\n' + '\n'.join(offsets))
        shutil.rmtree(trial, ignore_errors=True)
        if problems:
            raise SystemExit(''.join(f'README examples: {p.rstrip()}\n' for p in dict.fromkeys(problems)))

    def make_bins(self):
        """For each compiler, a folder for the front of PATH in which g++,
        clang++ and c++ run it, by its full path, which is how GCC finds its
        own parts, and which names it as it names itself. With --windows,
        the compiler builds NAME.exe, statically, and NAME runs it under Wine."""
        for compiler in self.options.compilers:
            real = shlex.quote(shutil.which(compiler))
            folder = self.work / 'bin' / compiler
            folder.mkdir(parents=True)
            script = f'#!/bin/sh\nexec {real} "$@"\n'
            if self.options.windows:
                script = (f'#!{shutil.which("bash")}\narguments=() output=a.out\nwhile (($#)); do\n'
                          '    case $1 in -o) output=$2 && shift 2 ;; *) arguments+=("$1") && shift ;; esac\ndone\n'
                          f'{real} -static "${{arguments[@]}}" -o "$output.exe" || exit\n'
                          'printf \'#!/bin/sh\\nexec wine "$0.exe" "$@"\\n\' >"$output" && chmod +x "$output"\n')
            for name in COMPILERS:
                (folder / name).write_text(script)
                (folder / name).chmod(0o755)

    def clones(self, original):
        """A learner's folder for each compiler, the last one checked out
        with Windows line ends, as Git for Windows does; in each, a change
        to the program is staged."""
        for compiler in self.options.compilers:
            folder = self.work / compiler
            shutil.rmtree(folder, ignore_errors=True)
            if compiler == self.options.compilers[-1]:
                self.git('clone', '-q', '-c', 'core.autocrlf=true', str(original), str(folder))
            else:
                shutil.copytree(original, folder, symlinks=True)
            with open(folder / PROGRAM_SOURCE, 'a', encoding='utf-8') as file:
                file.write(STAGED_CHANGE)
            self.git('add', PROGRAM_SOURCE, cwd=folder)

    def block(self, block, compiler):
        """Runs a block in the compiler's folder; returns its status, what
        it printed, and the commands that started, or None where the run's
        deadline has passed."""
        left = self.deadline - time.monotonic()
        if left <= 0:
            return None
        started = self.work / 'started'
        started.write_text('')
        note = f'printf \'%s\\n\' "$BASH_COMMAND" >>{shlex.quote(str(started))}'
        (self.work / 'block.sh').write_text(f'set -o pipefail\ntrap {shlex.quote(note)} DEBUG\n{block.text}\n')
        env = dict(self.env, PATH=f'{self.work / "bin" / compiler}:{self.env["PATH"]}')
        status, raw = run([shutil.which('bash'), str(self.work / 'block.sh')], self.work / compiler, env,
                          min(left, BLOCK_LIMIT), terminal=not self.options.windows)
        return status, raw, started.read_text().splitlines()

    def judge(self, block, label, result):
        """What is wrong with a block's run, as report lines."""
        if result is None:
            return [f"  {label}: not run, the run's deadline had passed"]
        status, raw, started = result
        text, bad = shown_output(raw, self.work)
        shown = [f'    {cat_v(line)}' for line in lines_of(text.decode('utf-8', 'replace'))]
        report = []
        if status == 124:
            report += [f'  {label}: no end within its time; what it printed:'] + shown
        elif status != block.status:
            report += [f'  {label}: status {status}, not {block.status}'] + shown * (block.verb != 'in')
        elif len(started) < block.commands:
            report += [f'  {label}: status {status}, but from `{started[-1] if started else "nothing"}`, '
                       'before its last part ran']
        if bad:
            report += [f'  {label}: what it printed holds {", ".join(bad)}, shown here with cat -v:'] + shown
        elif block.verb == 'in':
            wanted, got = block.output, lines_of(text.decode('utf-8'))
            if self.options.windows:
                wanted, got = without_pause(wanted, got)
            report += difference(wanted, got, block.page, label) or []
        return report

    def update_output(self, page, block, result):
        """With --update, what a block printed goes into its output block,
        each line that still matches kept as the page has it."""
        if block.verb != 'in' or result is None:
            return
        text, bad = shown_output(result[1])
        seen = matching(block.output, lines_of(text.decode('utf-8', 'replace')))
        if bad or seen == block.output:
            return
        if block.output_lines is None:
            raise SystemExit(f'{page.shown}:{block.line}: --update writes only output blocks at the top level')
        page.updates.append((*block.output_lines, ''.join(f'{line}\n' for line in seen)))
        block.output = seen

    def left_in(self, folder, page):
        """How a learner's folder differs from its commit: its HEAD, a change
        in its files or index, a flag that hides one, or a file git does not
        track but the programs the page builds."""
        found = []
        head = self.git('rev-parse', 'HEAD', cwd=folder, check=False).strip()
        if head != self.head:
            found.append(f'HEAD is {head}, not the clone\'s commit')
        status = self.git('status', '--porcelain', '--untracked-files=all', '--ignored', cwd=folder, check=False)
        found += [line for line in status.splitlines() if not (line[:3] == '!! ' and line[3:] in page.programs)]
        flagged = [line for line in self.git('ls-files', '-v', cwd=folder, check=False).splitlines()
                   if not line.startswith('H ')]
        return found + [f'flagged in the index: {" ".join(flagged)}'] * bool(flagged)

    def run_all(self):
        options = self.options
        original = self.make_original()
        self.check_patches(original)
        self.make_bins()
        names = ', '.join(page.shown for page in self.pages)
        if options.windows:
            # Wine's prefix is made, or brought up to date, before the first
            # block, and its server ended, so that ending a block's Wine loses nothing.
            Path(self.env['WINEPREFIX']).mkdir(parents=True, exist_ok=True)
            status, raw = run(['/bin/sh', '-c', 'wine cmd /c exit && wineserver -w'], self.work, self.env, 300,
                              terminal=False)
            if status != 0:
                raise SystemExit('README examples: Wine did not start:\n' + raw.decode('utf-8', 'replace'))
            print(f'README examples on Windows: the blocks of {names} that run the program, built with '
                  f'{" ".join(options.compilers)} and run under Wine', flush=True)
        else:
            print(f'README examples: {sum(len(page.blocks) for page in self.pages)} command blocks in {names}, '
                  f'each with {" ".join(options.compilers)} unless marked', flush=True)
        failed = number = 0
        for page in self.pages:
            self.clones(original)
            for block in page.blocks:
                # With --windows, the in blocks that run the program and end
                # well, by g++ where a compilers marker names some.
                if options.windows and not (block.verb == 'in' and block.status == 0 and block.runs_program
                                            and (not block.only or 'g++' in block.only)):
                    continue
                number += 1
                used = options.compilers if options.windows else (block.only or options.compilers)
                problems = []
                for compiler in used:
                    result = self.block(block, compiler)
                    if options.update and compiler == used[0]:
                        self.update_output(page, block, result)
                    problems += self.judge(block, compiler, result)
                if problems:
                    failed += 1
                    print(f'not ok {number} - {page.shown}:{block.line} {block.name}\n' + '\n'.join(problems))
                else:
                    print(f'ok {number} - {page.shown}:{block.line} {block.name} ({" ".join(used)})', flush=True)
            for compiler in options.compilers * (not options.windows):
                left = self.left_in(self.work / compiler, page)
                if left:
                    failed += 1
                    print(f'not ok - {page.shown}: after its last block, the clone of {compiler} is not as its '
                          'commit:\n' + '\n'.join(f'    {line}' for line in left), flush=True)
        # Each page's updates from the last line up, so that the lines of
        # those above stay where they were read.
        for page in self.pages:
            page.updates += [(first, last, ''.join(f'{line}\n' for line in cmd_output(block)))
                             for block, first, last, body in page.cmd_outputs * options.update
                             if body != cmd_output(block)]
            for first, last, text in sorted(page.updates, reverse=True):
                page.lines[first - 1:last] = text.splitlines(keepends=True)
                print(f'updated: {page.shown}:{first}')
            if page.updates:
                written = page.path.with_name(page.path.name + '.new')
                written.write_text(''.join(page.lines), encoding='utf-8')
                written.replace(page.path)
        if failed or not number:
            print(f'README examples: {failed} failed' if failed else 'README examples: no block was run')
            return 1
        print(f'README examples: all {number} as the pages show them')
        return 0


def machine_differs(options):
    """How this machine differs from the one whose words the pages show."""
    differs = []
    for compiler in options.compilers:
        try:
            found = subprocess.run([compiler, '-dumpfullversion' if compiler == 'g++' else '-dumpversion'],
                                   capture_output=True, text=True, check=False).stdout.strip() or 'unknown'
        except OSError:
            found = 'unknown'
        if found != VERSIONS.get(compiler):
            differs.append(f'{compiler} is {found}, not {VERSIONS.get(compiler, "one the pages show")}')
    if not options.windows:
        shell = os.path.basename(os.path.realpath('/bin/sh'))
        if shell != 'dash':
            differs.append(f'/bin/sh is {shell}, not dash')
        locales = subprocess.run(['locale', '-a'], capture_output=True, text=True, check=False).stdout.split()
        if not {'C.utf8', 'C.UTF-8'} & set(locales):
            differs.append('no C.UTF-8 locale')
        # GCC 12's and clang 14's AddressSanitizer cannot start above 28 bits.
        bits = Path('/proc/sys/vm/mmap_rnd_bits')
        if bits.exists() and int(bits.read_text()) > 28:
            differs.append(f'vm.mmap_rnd_bits is {bits.read_text().strip()}, not 28 or less')
    return differs


# --- cmd blocks, on Windows -------------------------------------------------------------------


def cmd_plan(pages, file):
    """Writes each cmd block, and the program's lines it must print."""
    plan = [{'page': page.shown, 'line': block.line, 'name': block.name, 'command': text,
             'output': [line for line in block.output if line != PAGE_PAUSE]}
            for page in pages for block, text in page.cmd_blocks]
    if not plan:
        raise SystemExit('README examples: no cmd block in ' + ', '.join(page.shown for page in pages))
    Path(file).write_text(json.dumps(plan, indent=1, ensure_ascii=False) + '\n', encoding='utf-8')
    print(f'README examples: {len(plan)} cmd blocks written to {file}')


def cmd_run(file, root):
    """Runs each cmd block of a plan in cmd, in the clone, as a learner
    pastes it at a Developer Command Prompt, and compares what it prints,
    cl's line for the file and the program's lines, with the page's."""
    plan, failed = json.loads(Path(file).read_text(encoding='utf-8')), 0
    for number, entry in enumerate(plan, 1):
        ran = subprocess.run(['cmd', '/d', '/c', entry['command']], cwd=root, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        got = without_pause([PAGE_PAUSE], lines_of(ran.stdout.decode('utf-8', 'replace').replace('\r\n', '\n')))[1]
        report = difference([CL_SOURCE_LINE] + entry['output'], got, entry['page'], 'cmd') or []
        if ran.returncode != 0:
            report = [f'  cmd: status {ran.returncode}, not 0'] + report + [f'    {line}' for line in got]
        failed += bool(report)
        print(f'{"not ok" if report else "ok"} {number} - {entry["page"]}:{entry["line"]} {entry["name"]}',
              *report, sep='\n', flush=True)
    subprocess.run(['git', 'checkout', 'HEAD', '--', PROGRAM_SOURCE], cwd=root, check=True)
    print(f'cmd blocks: {failed} of {len(plan)} failed' if failed else f'cmd blocks: all {len(plan)} as the page shows')
    return 1 if failed else 0


# --- Main -------------------------------------------------------------------------------------


def arguments():
    parser = argparse.ArgumentParser(prog='tests/readme.py', description=__doc__.split('\n\n')[0])
    parser.add_argument('--folder', type=Path, help="where the run's folders go (default: build/readme)")
    parser.add_argument('--compilers', help='the compilers each block runs with (default: g++ clang++ clang++-19)')
    parser.add_argument('--root', type=Path, help='the clone whose pages and files are read (default: this one)')
    parser.add_argument('--windows', action='store_true', help="README.md's blocks that run the program, under Wine")
    parser.add_argument('--update', action='store_true', help='write patches and outputs into the pages')
    parser.add_argument('--any-machine', action='store_true', help="run on any machine, for the check's own tests")
    parser.add_argument('--most-words', type=int, default=2000, help='words of prose a page may have')
    parser.add_argument('--most-examples', type=int, default=8, help='blocks that run a page may have')
    parser.add_argument('--cmd-plan', metavar='FILE', help='write the cmd blocks and their outputs to FILE')
    parser.add_argument('--cmd-run', metavar='FILE', help='run the cmd blocks FILE holds, in cmd')
    parser.add_argument('pages', nargs='*', type=Path, metavar='PAGE')
    options = parser.parse_args()
    # A Windows run leaves the interpreter's line out, so it cannot write pages.
    if options.windows and options.update:
        parser.error('--windows and --update do not go together')
    root = (options.root or Path(__file__).resolve().parent.parent).resolve()
    options.folder = (options.folder or root / 'build' / 'readme').absolute()
    options.compilers = (options.compilers.split() if options.compilers is not None else
                         ['x86_64-w64-mingw32-g++-posix'] if options.windows else ['g++', 'clang++', 'clang++-19'])
    if not options.compilers:
        parser.error('--compilers names no compiler')
    try:
        options.deadline = float(os.environ.get('README_TEST_DEADLINE', '480'))
    except ValueError:
        parser.error(f'README_TEST_DEADLINE is not a number of seconds: {os.environ["README_TEST_DEADLINE"]}')
    if not options.pages:
        options.pages = [root / 'README.md']
        if not options.windows and not options.cmd_plan:
            options.pages += sorted(path for path in (root / 'labs').rglob('*') if path.suffix in ('.md', '.markdown'))
    return options, root


def not_run(why):
    print(f'README examples not run: {why}', flush=True)
    return 1 if os.environ.get('README_TEST_REQUIRED') else 77


def main():
    options, root = arguments()
    if options.cmd_run:
        return cmd_run(options.cmd_run, root)
    if not sys.platform.startswith('linux'):
        return not_run(f'the examples are Linux commands, and this is {sys.platform}')
    tools = ['git', 'bash', 'cmark-gfm'] + options.compilers * (not options.cmd_plan)
    missing = [tool for tool in tools + ['wine', 'wineserver'] * options.windows if not shutil.which(tool)]
    if missing:
        return not_run(f'missing {" ".join(missing)}')
    if subprocess.run(['git', '-C', str(root), 'rev-parse'], capture_output=True, check=False).returncode:
        return not_run(f'{root} is not a git clone')
    listed = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard'], cwd=root,
                            check=True, capture_output=True).stdout
    options.files = {name for name in os.fsdecode(listed).split('\0') if (root / name).is_file()}
    pages = []
    try:
        for path in options.pages:
            path = path.resolve()
            page = Page(path, str(path.relative_to(root)) if path.is_relative_to(root) else str(path))
            if not path.is_file():
                raise PageError(page.shown, 0, 'no such page')
            PageReader(page, options, root).read(shutil.which('cmark-gfm'))
            pages.append(page)
    except PageError as error:
        print(error, file=sys.stderr)
        return 1
    if options.cmd_plan:
        cmd_plan(pages, options.cmd_plan)
        return 0
    differs = [] if options.any_machine else machine_differs(options)
    if differs:
        print(f'README examples: skipped, this machine is not the one the pages show: {"; ".join(differs)}')
        if not os.environ.get('README_TEST_REQUIRED'):
            return 77
        print('README examples: required, so they run all the same', flush=True)
    try:
        become_subreaper()
    except NotRun as why:
        return not_run(str(why))
    # Its folders, the blocks' TMPDIR among them, go into one of its own,
    # named before it is made, and removed however the run ends.
    work = options.folder / f'run.{os.getpid()}'
    status = 1
    try:
        shutil.rmtree(work, ignore_errors=True)
        (work / 'tmp').mkdir(parents=True)
        status = Runner(options, root, pages, work).run_all()
    except NotRun as why:
        status = not_run(str(why))
    except Stopped as stop:
        status = stop.code
    finally:
        for name in SIGNALS:  # a second signal does not cut the cleaning up short
            signal.signal(getattr(signal, name), signal.SIG_IGN)
        end_all()
        shutil.rmtree(work, ignore_errors=True)
        if work.exists():
            print(f'README examples: could not remove {work}', flush=True)
            status = 1
    return status


SIGNALS = ('SIGINT', 'SIGTERM', 'SIGHUP', 'SIGQUIT')


def on_signal(number, _frame):
    raise Stopped(128 + number)


if __name__ == '__main__':
    for each in SIGNALS:
        if hasattr(signal, each):
            signal.signal(getattr(signal, each), on_signal)
    try:
        sys.exit(main())
    except Stopped as stopped:
        sys.exit(stopped.code)
