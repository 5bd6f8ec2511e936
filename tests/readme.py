#!/usr/bin/env python3
"""Runs the lesson pages' command blocks as a learner pastes them at a
terminal, and compares what each prints with the output block after it.

    python3 tests/readme.py [--jobs N] [--compilers 'C...'] [--windows] [--update] [FILTER...]
    python3 tests/readme.py --plan FILE [FILTER...]      (the run blocks, for another system)
    python3 tests/readme.py --cmd-run FILE               (on Windows, their cmd lines in cmd)
    python3 tests/readme.py --sh-run FILE [--macos]      (elsewhere, their lines with bash)

A FILTER keeps the blocks whose "PAGE NAME" holds it. CONTRIBUTING.md ("The
lesson pages' examples") says what a page may hold and how its blocks run.
In short: every Markdown page of the clone is read with cmark-gfm, the parser
GitHub renders pages with, so that every code block a reader sees is found.
What a block is stands in its own info string (```sh in=NAME, ```diff
patch=PATH...), so that it cannot come apart from the block. Each block runs
with bash on a pseudo-terminal, once for each compiler, in a learner's folder
of its own: the clone's files with a change to the program staged. Every
fault of every page is named, each at its page and line. The output blocks
hold the words of Debian 12's toolchain: elsewhere the run is skipped
(status 77), unless README_TEST_REQUIRED is set, as CI sets it.
"""

import argparse
import dataclasses
import difflib
import json
import os
import pickle
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time
import traceback
import xml.etree.ElementTree as ET
from pathlib import Path

PROGRAM_SOURCE = 'src/returnCopyTest.cpp'
# Every block that is run starts with this: the file as the last commit has
# it, in the folder and in git's index, whatever the learner changed.
RESTORE = 'git checkout HEAD -- ' + PROGRAM_SOURCE
# What a cmd line has in place of g++'s build, and what cl prints of it.
G_BUILD = 'g++ src/returnCopyTest.cpp -o returnCopyTest'
CL_BUILD = 'cl /nologo /EHsc /W4 src\\returnCopyTest.cpp'
CL_SOURCE_LINE = 'returnCopyTest.cpp'
# Each learner's folder holds this change, staged, before its block runs:
# a block that did not put the file back would compile it, and fail.
STAGED_CHANGE = '#error a staged change: a block that does not put the file back compiles this\n'

# The pages GitHub renders as Markdown, by their names' ends, in any case,
# and those it renders in other markups, which the check cannot read.
MARKDOWN = re.compile(r'.+\.(md|mkd|mkdn|mkdown|mdwn|mdown|markdown|rmd|qmd|ronn|livemd|litcoffee|scd|workbook)',
                      re.I)
OTHER_MARKUP = re.compile(r'.+\.(rst|rest|adoc|asciidoc|asc|textile|rdoc|org|creole|mediawiki|wiki|pod|pod6)', re.I)
# The lesson pages: the top README and every page under labs/. Each is one
# class period at most.
LESSON = re.compile(r'readme\.[^/]+|labs/.+', re.I)
# A README that GitHub may show in place of the top README.md, or beside it.
README = re.compile(r'((\.github|docs)/)?readme(\.[^/]*)?', re.I)

# A word that names a C or C++ compiler, maybe by a path or with a version.
COMPILER_WORD = re.compile(r'(.*/)?([A-Za-z0-9_]+-)*(g\+\+|c\+\+|gcc|cc|clang\+\+|clang)(-[0-9][0-9.]*)?')
STAND_IN = 'g++'  # the word a page uses for whatever compiler a learner has
LINUX_COMPILERS = ['g++', 'clang++', 'clang++-19']  # those a page's outputs come from
# The options a compile may have, besides -o NAME; none runs another program.
COMPILER_OPTION = re.compile(
    r'-(std=(c|gnu)\+\+[0-9a-z]+|W[a-z][a-z0-9=-]*|O[0-3s]?|g|fsanitize=[a-z,]+|fno-elide-constructors)')
NAME = r'[A-Za-z0-9_][A-Za-z0-9_.-]*'  # a program, in the clone's top folder
COUNT = r'[1-9][0-9]*'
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
            'echo': (r'echo( [^\s-]\S*)*', "echo's words do not start with -, as zsh's echo reads them otherwise"),
            'sleep': (r'sleep [0-9]+', 'sleep takes a number of seconds'),
            'true': ('true', 'true takes no arguments'), 'false': ('false', 'false takes no arguments')}
READER = re.compile(fr'cat|tail -n {COUNT}|sed -n {COUNT},{COUNT}p')

# What a code block is, by the first word of its info string. Any other word
# fails, so that no new way of showing a command goes unread.
SHELLS = {'console', 'terminal', 'cmd', 'bat', 'batch', 'batchfile', 'dosbatch', 'winbatch', 'doscon', 'ps',
          'ps1', 'psm1', 'ps1con', 'posh', 'nu'}  # and any word with "sh" in it
KINDS = {'diff': {'diff', 'patch', 'udiff'},
         'plain': {'text', 'txt', 'plaintext', 'plain', 'none'},
         'source': {'c', 'cpp', 'c++', 'cxx', 'cc', 'h', 'hpp', 'cmake', 'json', 'yaml', 'yml', 'toml', 'ini',
                    'xml', 'markdown', 'md'}}
# The directives each kind of block takes, after its first word: KEY or
# KEY=VALUE, one space apart.
DIRECTIVE = re.compile(r'([a-z]+)(?:=([A-Za-z0-9_.,+/-]+))?')
TAKES = {'command': {'in', 'check', 'cmd', 'skip', 'exit', 'compilers'}, 'diff': {'patch'}}
VALUES = {'in': NAME, 'check': NAME, 'cmd': NAME, 'skip': None, 'exit': r'[0-9]{1,3}',
          'compilers': r'[^,]+(,[^,]+)*', 'patch': PATH}

# The HTML a page may hold: a comment, as a browser reads it (<!--> and
# <!---> end at once, and the first --> or --!> ends it); the two lines that
# hide what stands between them until a reader opens it; and, in a
# paragraph, tags that mark words (a <pre> closes its paragraph, and shows code).
COMMENT = re.compile(r'\s*<!--(?!-?>)((?!--!?>).)*-->\s*', re.S)
DETAILS = re.compile(r'<details><summary>([^<>&\n]*[^<>&\s][^<>&\n]*)</summary>\n?')
DETAILS_END = re.compile(r'</details>\n?')
PHRASING = {'a', 'abbr', 'b', 'br', 'cite', 'code', 'em', 'i', 'kbd', 'mark', 'q', 's', 'samp', 'small', 'span',
            'strong', 'sub', 'sup', 'u', 'var', 'wbr'}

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

# What a terminal shows of colours and links: nothing. A colour is an SGR
# code for bold, faint, italic, underline or a text colour, maybe followed
# by the erase to the line's end that GCC puts after it; black only bold, as
# clang 14 writes its notes, which terminals draw in grey. None that hides
# text (black, a background, conceal) is taken out. A link's address is printable.
SGR = re.compile(rb'\x1b\[([0-9;]*)m(\x1b\[K)?')
SHOWN_SGR = {0, 1, 2, 3, 4, 22, 23, 24, 39, *range(31, 38), *range(91, 98)}
LINK = re.compile(rb'\x1b\]8;[\x20-\x7e]*(\x07|\x1b\\)')


class Stopped(Exception):
    """A signal asked the run to end, with status code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class NotRun(Exception):
    """The check cannot run here."""


@dataclasses.dataclass
class Block:
    """A block that is run: in (compared with its output block) or check."""
    page: str
    line: int  # its fence's
    verb: str
    name: str
    text: str
    status: int = 0
    only: list = None  # the compilers it runs with, where it names some
    patches: list = dataclasses.field(default_factory=list)
    programs: set = dataclasses.field(default_factory=set)  # those it builds
    commands: int = 0
    output: list = None  # its output block's lines
    output_lines: tuple = None  # where they stand on the page, for --update
    cmd: str = None  # its line in cmd, where it has one


@dataclasses.dataclass
class Page:
    path: Path
    shown: str  # its name in messages
    lesson: bool = True
    lines: list = None
    faults: list = dataclasses.field(default_factory=list)  # (line, message)
    blocks: list = dataclasses.field(default_factory=list)
    patches: dict = dataclasses.field(default_factory=dict)  # those its diff blocks show -> their lines
    cmd_outputs: list = dataclasses.field(default_factory=list)  # (in block, first line, last line, lines)
    words: int = 0
    updates: list = dataclasses.field(default_factory=list)  # (first line, last line, text)


# --- Finding and reading pages ----------------------------------------------------------------

def find_pages(root, files):
    """Every page of the clone that GitHub renders, lessons first: those in
    Markdown are read; another README, or a page in another markup, is refused."""
    pages = [Page(root / name, name, bool(LESSON.fullmatch(name))) for name in sorted(files)
             if MARKDOWN.fullmatch(name) or OTHER_MARKUP.fullmatch(name) or README.fullmatch(name)]
    for page in pages:
        if README.fullmatch(page.shown) and page.shown != 'README.md':
            page.faults.append((1, 'GitHub may show this README in place of README.md, where the lessons start'))
        elif not MARKDOWN.fullmatch(page.shown):
            page.faults.append((1, 'GitHub renders this page, in a markup the check does not read'))
    return sorted(pages, key=lambda page: (not page.lesson, page.shown != 'README.md', page.shown))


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


def block_kind(word):
    """command, diff, plain or source, or None where the check does not know the info string's first word."""
    word = re.match(r'[{.]*([a-z0-9_+-]*)', word.lower()).group(1)
    if 'sh' in word or word in SHELLS:
        return 'command'
    return next((name for name, words in KINDS.items() if word in words), None)


def parse(page, cmark):
    """The page as GitHub reads it, cmark-gfm's tree with GitHub's
    extensions, or None where it cannot be read; its lines go into the page."""
    data, faults = page.path.read_bytes(), len(page.faults)
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as error:
        page.faults.append((data[:error.start].count(b'\n') + 1, 'bytes that are not UTF-8'))
        return None
    for number, line in enumerate(text.split('\n'), 1):
        odd = [c for c in line.removesuffix('\r') if ord(c) < 32 and c != '\t' or 0x7f <= ord(c) < 0xa0
               or 0xfdd0 <= ord(c) <= 0xfdef or ord(c) & 0xfffe == 0xfffe]
        if odd:
            what = 'control character' if ord(odd[0]) < 0xa0 else 'noncharacter'
            page.faults.append((number, f'a {what}, U+{ord(odd[0]):04X}, which a reader does not see, and which '
                                'may make Markdown read the page otherwise'))
    if len(page.faults) > faults:
        return None
    extensions = [word for name in ('table', 'strikethrough', 'autolink', 'tagfilter', 'tasklist', 'footnotes')
                  for word in ('-e', name)]
    parsed = subprocess.run([cmark, '-t', 'xml', '--sourcepos', *extensions], input=data, capture_output=True,
                            check=False)
    # Its XML names a footnote's nodes <unknown>, which is no XML name.
    xml = parsed.stdout.replace(b'<<unknown>', b'<footnote').replace(b'</<unknown>>', b'</footnote>')
    try:
        tree = ET.fromstring(xml)
    except ET.ParseError as error:
        page.faults.append((1, f'cmark-gfm could not read it ({error}): {parsed.stderr.decode(errors="replace")}'))
        return None
    # Lines as cmark-gfm counts them: only a \n (or \r\n) ends one.
    page.lines = re.findall(r'[^\n]*\n|[^\n]+$', text)
    return tree


def fenced(node, lines):
    """Whether a code block is fenced and closed."""
    first, last = line_of(node), int(node.get('sourcepos').split('-')[1].split(':')[0])
    opening = re.match(r' {0,3}(`{3,}|~{3,})', lines[first - 1])
    closing = lines[last - 1].strip() if first < last <= len(lines) else ''
    return bool(opening) and closing.startswith(opening.group(1)) and set(closing) == {opening.group(1)[0]}


class PageReader:
    """Reads one page's blocks and checks their form, noting every fault."""

    def __init__(self, page, options, root):
        self.page, self.options, self.root = page, options, root
        self.awaiting = None  # (block, via, line): the block whose output block comes next
        self.previous = None  # (line, what) of a command or output block just before, with no text since
        self.details = None  # the line of an open <details>
        self.named = {}  # the in and check blocks, by name
        self.cmd_for = set()  # the in blocks that have a cmd line
        self.faulty = set()  # the names of in and check blocks with a fault of their own

    def fault(self, line, message):
        self.page.faults.append((line, message))

    def read(self, cmark):
        tree = parse(self.page, cmark)
        if tree is None:
            return
        top = set(tree)
        for node in leaves(tree):
            if kind(node) == 'html_block':
                self.html_block(node)
            elif kind(node) == 'code_block':
                self.code_block(node, node in top)
            else:
                for inline in node.iter(NS + 'html_inline'):
                    self.inline_html(inline)
                shown = ' '.join(part.text or '' for part in node.iter() if kind(part) in ('text', 'code'))
                self.page.words += len(shown.split())
                if re.search(r'\w', shown):  # text a reader sees stands between blocks; a blank does not
                    self.previous = None
        if self.awaiting and self.awaiting[0]:
            block, via, line = self.awaiting
            self.fault(line, f'the {via} block "{block.name}" has no output block after it')
        if self.details:
            self.fault(self.details, '<details> has no </details> after it')
        runs = self.page.blocks
        if self.page.lesson and len(runs) > self.options.most_runs:
            listed = '\n'.join(f'    {self.page.shown}:{block.line} {block.name}' for block in runs)
            self.fault(1, f'{len(runs)} runs, where one class period has at most {self.options.most_runs}; '
                       f'each in and check block is one:\n{listed}')
        if self.page.lesson and self.page.words > self.options.most_words:
            self.fault(1, f'{self.page.words} words of prose, where one class period has at most '
                       f'{self.options.most_words}')

    def html_block(self, node):
        line, literal = line_of(node), node.text or ''
        details = DETAILS.fullmatch(literal)
        if details:
            if self.details:
                self.fault(line, f'a <details> inside the one at line {self.details}')
            self.details = line
            self.page.words += len(details.group(1).split())  # its summary labels what follows, and
            # does not stand between it and the block before
        elif DETAILS_END.fullmatch(literal):
            if not self.details:
                self.fault(line, 'a </details> with no <details> before it')
            self.details = None
        elif not COMMENT.fullmatch(literal):
            self.fault(line, 'an HTML block that is neither one comment, nor <details><summary>TEXT</summary> '
                       'or </details> on a line of its own: GitHub shows what others hold, which the check does '
                       'not read')

    def inline_html(self, node):
        literal = node.text or ''
        tag = re.match(r'</?([A-Za-z][A-Za-z0-9-]*)', literal)
        if not (COMMENT.fullmatch(literal) or tag and tag.group(1).lower() in PHRASING):
            self.fault(line_of(node), f'inline HTML, {literal.strip()[:40]}: only comments and tags that mark '
                       'words (<b>, <code>...) may stand in a paragraph, for GitHub shows what others hold')

    def code_block(self, node, top):
        line, info = line_of(node), node.get('info', '')
        body = (node.text or '').split('\n')
        if body[-1] == '':
            body.pop()
        closed = fenced(node, self.page.lines)
        if self.awaiting:
            block, via, command_line = self.awaiting
            self.awaiting = None
            if not info and closed:
                if block:  # else its command block has a fault of its own
                    self.output_block(block, via, line, body, top)
                self.previous = (line, 'output')
                return
            self.fault(line, f'the next code block after the {via} block at line {command_line} is its output '
                       'block: fenced, with no info string')
        elif self.previous:
            self.fault(line, f'right after the {self.previous[1]} block at line {self.previous[0]}, with no text '
                       'between, a reader takes it for more of that block\'s output: put a sentence between them')
        self.previous = None
        if not info:
            self.fault(line, 'a block with no info string reads as output, and only an output block, right after '
                       'an in or cmd block, may have none: say what it is (text, cpp...)')
            return
        word, *words = re.split(r'[ \t]+', info)
        what = block_kind(word)
        if what is None:
            self.fault(line, f'a block of a kind the check does not know, "{word}": a command block names its '
                       'shell (sh, bat...), others say diff, cpp, text and the like')
            return
        directives = self.directives(line, what, words)
        if directives is None:
            if what == 'command':  # what follows it is read as after such a block, with no more faults
                self.previous = (line, 'command')
                if any(word.split('=')[0] in ('in', 'cmd') for word in words):
                    self.awaiting = (None, 'in', line)
                self.faulty |= {word.partition('=')[2] for word in words if word.startswith('in=')}
            return
        if what == 'command':
            self.command_block(line, body, directives)
        elif what == 'diff':
            if 'patch' not in directives:
                self.fault(line, 'a diff block shows a patch file, byte for byte: ```diff patch=PATH')
            else:
                self.patch_block(directives['patch'], line, body, top and closed)

    def directives(self, line, what, words):
        """The block's directives, by key, or None where they are ill-formed."""
        found, good = {}, True
        for word in words:
            match = DIRECTIVE.fullmatch(word)
            key, value = match.groups() if match else (None, None)
            if not match or key not in VALUES:
                self.fault(line, f'"{word}" is not a directive the check knows')
            elif key not in TAKES.get(what, ()):
                self.fault(line, f'a {what} block takes no {key} directive')
            elif key in found:
                self.fault(line, f'a second {key} directive')
            elif (value is None) != (VALUES[key] is None) or value and not re.fullmatch(VALUES[key], value):
                self.fault(line, f'"{word}" is not {key}=VALUE as the check reads it' if VALUES[key] else
                           f'{key} takes no value')
            else:
                found[key] = value
                continue
            good = False
        return found if good else None

    def command_block(self, line, body, directives):
        verbs = [verb for verb in ('in', 'check', 'cmd', 'skip') if verb in directives]
        if len(verbs) != 1:
            self.fault(line, 'a command block has one of in=NAME, check=NAME, cmd=NAME and skip')
            verbs = [None]
        verb = verbs[0]
        text = self.command_text(line, body, verb, directives)
        if text is not None and verb == 'cmd' and directives['cmd'] not in self.faulty:
            self.cmd_block(line, directives['cmd'], text)
        elif text is not None and verb in ('in', 'check'):
            self.run_block(line, verb, directives[verb], text, directives)
        if verb in ('in', 'check') and directives[verb] not in self.named:
            self.faulty.add(directives[verb])
        self.previous = (line, 'command')
        if verb in ('in', 'cmd') and not self.awaiting:
            self.awaiting = (None, verb, line)  # its output block, read with no more faults

    def command_text(self, line, body, verb, directives):
        """The command block's one line, or None where its form has a fault."""
        problem = None
        text = body[0] if len(body) == 1 else ''
        # Only spaces separate words, as bash reads them (a tab pasted at a terminal completes).
        odd = [c for c in text if not ' ' <= c <= '~']
        if verb not in ('in', 'check') and ({'exit', 'compilers'} & set(directives)):
            problem = 'exit= and compilers= belong to an in or check block'
        elif len(body) != 1 or not text.strip():
            problem = 'a command block is one line, which a learner pastes alone'
        elif odd:
            problem = (f'U+{ord(odd[0]):04X} in a command: only printable ASCII, which a learner sees and types as '
                       'it is')
        elif '<<' in text:
            problem = 'a command block holds no here-document'
        if problem:
            self.fault(line, problem)
            return None
        # A patch that any command block names, a skipped one too, is shown above it.
        for word in text.replace('\\', '/').split():
            if word.endswith('.patch') and word not in self.page.patches:
                self.fault(line, f'it names {word}, which no diff block above it on the page shows')
        return text

    def run_block(self, line, verb, name, text, directives):
        if name in self.named:
            self.fault(line, f'a second block named "{name}" (the first is at line {self.named[name].line})')
            return
        status = int(directives.get('exit', 0))
        if status > 255 or status == 124:
            self.fault(line, f'exit={status}: a status is 0 to 255, and 124 is that of a block that ran out of time')
            return
        block = Block(self.page.shown, line, verb, name, text, status)
        try:
            words = read_command(text, block, self.options.names)
        except ValueError as error:
            self.fault(line, f'in "{name}": {error}')
            return
        if 'compilers' in directives:
            block.only = directives['compilers'].split(',')
            for compiler in block.only:
                if compiler not in self.options.compilers and not self.options.windows:
                    self.fault(line, f'"{compiler}" is not one of {" ".join(self.options.compilers)}')
                    return
        for word in words:
            unnamed = [compiler for compiler in block.only or () if compiler != word]
            if unnamed:
                self.fault(line, f'in "{name}": it runs with {unnamed[0]}, and its command says {word}: a learner '
                           f'who types {word} does not get the words of {unnamed[0]}')
                return
            if block.only is None and word != STAND_IN:
                self.fault(line, f'in "{name}": its command says {word}, which stands for no compiler but its own: '
                           f'say which with compilers=, or say {STAND_IN}, which stands for each')
                return
        self.named[name] = block
        self.page.blocks.append(block)
        if verb == 'in':
            self.awaiting = (block, 'in', line)

    def cmd_block(self, line, name, text):
        """A cmd line is its in block's, in cmd, with cl in place of g++."""
        block = self.named.get(name)
        wanted = block and block.verb == 'in' and block.status == 0 and block.only is None and cmd_line(block.text)
        if not wanted:
            self.fault(line, f'"{name}" is not an in block above it that builds and runs the program with '
                       f'`{G_BUILD} && ./returnCopyTest` (or `&& echo WORDS`) and ends well')
        elif text != wanted:
            self.fault(line, f'in cmd "{name}": the line is `{wanted}`')
        elif name in self.cmd_for:
            self.fault(line, f'a second cmd line for "{name}"')
        else:
            self.cmd_for.add(name)
            block.cmd = text
            self.awaiting = (block, 'cmd', line)

    def output_block(self, block, via, line, body, top):
        for number, part in enumerate(body, line + 1):
            if '…' in part and not part.replace('…', '').strip():
                self.fault(number, 'a line of … alone, which matches any words, and so checks nothing')
        lines = (line + 1, line + len(body)) if top else None
        if via == 'in':
            block.output, block.output_lines = body, lines
            return
        if block.output is None:
            return  # its in block has no output block, a fault of its own
        # What the cmd line prints; --update writes it once it has written the in block's output.
        if body != cmd_output(block) and not self.options.update:
            self.fault(line, f'what the cmd line for "{block.name}" prints in cmd is:\n'
                       + '\n'.join(f'    {part}' for part in cmd_output(block)))
        self.page.cmd_outputs.append((block, lines, body))

    def patch_block(self, name, line, body, writable):
        path = self.root / name
        inside = [path, *path.parents][:len(Path(name).parts)]
        if '/../' in f'/{name}/' or not name.endswith('.patch'):
            self.fault(line, f'"{name}" is not a patch\'s path in the clone, ending .patch')
        elif name not in self.options.files or any(part.is_symlink() for part in inside) or not path.is_file():
            self.fault(line, f'{name} is not a regular file of the clone, which a learner\'s git apply can open')
        else:
            try:
                wanted = path.read_bytes().decode('utf-8')
            except UnicodeDecodeError:
                self.fault(line, f'{name} holds bytes that are not UTF-8, which a page cannot show')
                return
            self.page.patches.setdefault(name, line)
            left_out = uncounted(wanted)
            if left_out:
                self.fault(line + left_out, f'line {left_out} of {name} belongs to no hunk, by the counts of '
                           'its @@ line: git apply leaves it out, and the learner sees a change that is not made')
            if wanted == ''.join(f'{part}\n' for part in body):
                return
            if not self.options.update:
                lines = difflib.unified_diff(wanted.splitlines(), body, name, f'{self.page.shown}:{line}',
                                             lineterm='')
                self.fault(line, f'the diff block is not the file {name}, byte for byte:\n'
                           + '\n'.join('    ' + cat_v(part) for part in lines))
            elif not writable:
                self.fault(line, '--update writes only fenced blocks at the top level of a page')
            else:
                self.page.updates.append((line + 1, line + len(body), wanted))


def kept(options, page, block):
    """Whether the filters keep a block: they keep those whose "PAGE NAME" holds one of them."""
    return not options.filters or any(part in f'{page.shown} {block.name}' for part in options.filters)


def uncounted(patch):
    """The number of a patch's first line that stands outside its hunks,
    as their @@ lines count them, or None: git apply leaves such a line out."""
    old = new = 0
    for number, line in enumerate(patch.splitlines(), 1):
        hunk = re.match(r'@@ -[0-9]+(?:,([0-9]+))? \+[0-9]+(?:,([0-9]+))? @@', line)
        if hunk and not old and not new:
            old, new = int(hunk.group(1) or 1), int(hunk.group(2) or 1)
        elif old or new:
            old -= not line.startswith(('+', '\\'))
            new -= not line.startswith(('-', '\\'))
        elif not re.match(r'(--- |\+\+\+ |diff |index |new file |deleted file |(old|new) mode |\\)', line):
            return number
    return None


def cmd_line(text):
    """The line in cmd of a block that builds the program as lab one does,
    or None: its paths with \\, cl in place of g++, the program by its name."""
    match = re.fullmatch(fr'(.*) && {re.escape(G_BUILD)} && (\./returnCopyTest|echo [A-Za-z0-9 ]+)', text)
    if not match:
        return None
    run = 'returnCopyTest' if match.group(2).startswith('./') else match.group(2)
    return f'{match.group(1).replace("/", chr(92))} && {CL_BUILD} && {run}'


def cmd_output(block):
    """What an in block's cmd line prints in cmd: cl's line, then the in
    block's output, with cmd's words about pause in place of dash's."""
    return [CL_SOURCE_LINE] + [CMD_PAUSE if line == PAGE_PAUSE else line for line in block.output]


def read_command(text, block, known):
    """Checks the one line of a run block, and notes in BLOCK the patches it
    applies, the programs it builds, and how many commands it has; returns
    the words that name its compilers, each among KNOWN. A ValueError says
    what is wrong.

    The line is one && list of pipelines of plain words, with the
    redirections 2>&1, >/dev/null and 2>/dev/null, and only these commands:
        git checkout HEAD -- src/returnCopyTest.cpp   first, always
        git apply PATH.patch                          right after it, once or more
        a compiler, OPTION... src/returnCopyTest.cpp -o NAME
            with -std=, -W..., -O..., -g, -fsanitize=, -fno-elide-constructors
        ./NAME, rm -f NAME, cat, tail, sed, echo, sleep, true, false, as COMMANDS has them
    After a |, only a READER, and before it no redirection to /dev/null. No
    word names a path outside the clone, or a compiler by a path or a name
    the check does not run.
    """
    words, redirections, after_pipe, compilers = [], [], False, []
    for token in re.split(r' +', text.strip()) + ['&&']:
        if token in REDIRECTIONS:
            if not words:
                raise ValueError('a redirection before its command')
            redirections.append(token)
            continue
        if token not in ('&&', '|'):
            if not PLAIN_WORD.fullmatch(token):
                raise ValueError(f'"{token}" is not a plain word: a run block holds only words, &&, |, 2>&1, '
                                 '>/dev/null and 2>/dev/null')
            if token.startswith('='):
                raise ValueError(f'"{token}" starts with =, which zsh, macOS\'s shell, reads as a command\'s path')
            if COMPILER_WORD.fullmatch(token) and token not in known:
                raise ValueError(f'"{token}" names a compiler by a path or a versioned name that is not one the '
                                 f'check runs; the blocks say {STAND_IN}, which stands for each')
            if token.startswith(('/', '~')) or '/../' in f'/{token}/':
                raise ValueError(f'"{token}" names a path outside the clone')
            words.append(token)
            continue
        if not words:
            raise ValueError('a command is missing before or after && or |')
        if token == '|' and ('>/dev/null' in redirections or '2>/dev/null' in redirections):
            raise ValueError(f'{words[0]} sends its output to /dev/null before a |: '
                             'the pipe would not get what the page says it does')
        command, line = words[0], ' '.join(words)
        if after_pipe:
            if not READER.fullmatch(line):
                raise ValueError(f'after a |, only cat, tail -n N and sed -n N,Mp, which read all they are '
                                 f'given: `{line}`')
        elif line == RESTORE:
            if block.commands:
                raise ValueError(f'{RESTORE} comes first, as `{RESTORE} &&`')
        elif command == 'git' and len(words) == 3 and words[1] == 'apply':
            if block.commands != len(block.patches) + 1 or not text.startswith(RESTORE + ' '):
                raise ValueError(f'a block that applies a patch starts `{RESTORE} && git apply PATH &&`')
            if not words[2].endswith('.patch'):
                raise ValueError('git apply takes a patch whose name ends in .patch, shown above')
            block.patches.append(words[2])
        elif command == 'git':
            raise ValueError(f'git: a run block uses `{RESTORE}` and `git apply PATH` alone')
        elif COMPILER_WORD.fullmatch(command):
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
            block.programs.add(output)
            compilers.append(command)
        elif command.startswith('./'):
            if len(words) != 1 or not re.fullmatch(NAME, command[2:]):
                raise ValueError(f'{command} takes no arguments')
        elif command in COMMANDS:
            form, problem = COMMANDS[command]
            if not re.fullmatch(form, line):
                raise ValueError(problem)
        else:
            raise ValueError(f'"{command}" is not one of the commands a run block may use (git, {STAND_IN}, '
                             'clang++, ./NAME, rm, cat, tail, sed, echo, sleep, true, false)')
        block.commands += 1
        words, redirections, after_pipe = [], [], token == '|'
    if text != RESTORE and not text.startswith(RESTORE + ' && '):
        raise ValueError(f'it starts `{RESTORE} &&`, so that it stands alone: the file may hold any change '
                         'of the learner\'s, staged or not')
    return compilers


def cat_v(text):
    """Text as `cat -v` shows it: control characters as ^X."""
    return ''.join(f'^{chr(ord(c) ^ 64)}' if ord(c) < 32 and c != '\t' or c == '\x7f' else c for c in text)


# --- Running processes ------------------------------------------------------------------------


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
    have passed, then ends all that this process left. Returns its status
    (124 where the time ran out, 128+N where signal N ended it) and its output."""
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


def forked(work):
    """Runs WORK() in a child process of its own, the subreaper of all it
    starts, which ends them all before it ends itself. Returns the child's
    process ID and the descriptor its pickled result comes through."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid:
        os.close(write_end)
        return pid, read_end
    try:
        os.close(read_end)
        for name in SIGNALS:
            signal.signal(getattr(signal, name), signal.SIG_DFL)
        try:
            become_subreaper()
            result = ('done', work())
        except BaseException:  # pylint: disable=broad-except
            result = ('failed', traceback.format_exc())
        end_all()
        data = pickle.dumps(result)
        while data:
            data = data[os.write(write_end, data):]
    finally:
        os._exit(0)


# --- What a block printed ---------------------------------------------------------------------


def uncoloured(raw):
    """The output without the colours and links a terminal shows as such."""
    def colour(match):
        codes = {int(code or 0) for code in match.group(1).split(b';')}
        shown = codes <= SHOWN_SGR or codes - {30} <= SHOWN_SGR and 1 in codes
        return b'' if shown else match.group(0)
    return LINK.sub(b'', SGR.sub(colour, raw))


def shown_output(raw, work=None):
    """The text a terminal shows of raw output, and what it holds that a
    terminal does not show as text, or a learner would not see, if anything."""
    text = uncoloured(raw).replace(b'\r\n', b'\n')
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


# --- Running the pages' blocks ----------------------------------------------------------------


class Runner:
    """Runs each block once for each compiler, in a learner's folder of its
    own under WORK, several at a time."""

    def __init__(self, options, root, pages, work):
        self.options, self.root, self.pages, self.work = options, root, pages, work
        self.deadline = time.monotonic() + options.deadline
        self.faults = []  # (page, line, message) found while running
        # The learner's environment, free of the caller's settings that
        # change what the compilers, git or AddressSanitizer print; git
        # looks for no repository above the learner's folders.
        self.env = {'HOME': str(work / 'home'), 'LC_ALL': 'C.UTF-8', 'TERM': 'xterm-256color',
                    'TMPDIR': str(work / 'tmp'), 'SHELL': shutil.which('bash'), 'GIT_CONFIG_NOSYSTEM': '1',
                    'GIT_CONFIG_GLOBAL': os.devnull, 'GIT_CEILING_DIRECTORIES': str(work),
                    'PATH': os.environ.get('PATH', os.defpath),
                    # and runs no hook that a program may have written
                    'GIT_CONFIG_COUNT': '1', 'GIT_CONFIG_KEY_0': 'core.hooksPath', 'GIT_CONFIG_VALUE_0': os.devnull}
        if options.windows:
            self.env.update({'WINEPREFIX': str(options.folder / 'wine'), 'WINEDEBUG': '-all',
                             'WINEDLLOVERRIDES': 'mscoree,mshtml=;winemenubuilder.exe=d'})
        for folder in ('home', 'tmp', 'jobs'):
            (work / folder).mkdir(parents=True, exist_ok=True)

    def git(self, *arguments, cwd=None, check=True):
        return subprocess.run(['git', *arguments], cwd=cwd, env=self.env, check=check, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout

    def make_original(self):
        """The clone: the files of the root that git tracks or would track,
        as they are now, committed in a repository of its own."""
        original = self.work / 'original'
        for name in self.options.files:
            (original / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(self.root / name, original / name, follow_symlinks=False)
        if not (original / PROGRAM_SOURCE).is_file():
            raise NotRun(f'{self.root} has no {PROGRAM_SOURCE}')
        # With no hook samples, and its objects in one pack: fewer files to copy for each block.
        self.git('init', '-q', '--template=', cwd=original)
        (original / '.git' / 'hooks').mkdir()
        self.git('add', '-A', cwd=original)
        self.git('-c', 'user.name=learner', '-c', 'user.email=learner@example.invalid', 'commit', '-q', '-m',
                 'the clone', cwd=original)
        self.git('gc', '-q', cwd=original)
        self.head = self.git('rev-parse', 'HEAD', cwd=original).strip()
        return original

    def check_patches(self, original):
        """Each patch, after those its blocks apply before it, applies where
        its hunk headers say (git applies a hunk whose lines have moved at an
        offset, under a header that misleads), and changes the program's
        file alone."""
        trial = self.work / 'trial'
        # Each sequence of patches, with the first block that applies it;
        # a patch that no block applies, alone.
        sequences, shown = {}, {}
        for page in self.pages:
            for block in page.blocks:
                if block.patches:
                    sequences.setdefault(tuple(block.patches), (page.shown, block.line))
            for patch, line in page.patches.items():
                shown.setdefault(patch, (page.shown, line))
        for patch, where in shown.items():
            if not any(patch in sequence for sequence in sequences):
                sequences[(patch,)] = where
            touched = self.git('apply', '--numstat', '--summary', patch, cwd=original, check=False)
            if [line.split('\t')[-1] for line in touched.splitlines()] != [PROGRAM_SOURCE]:
                self.faults.append((*where, f'{patch} changes more than {PROGRAM_SOURCE}, or changes it otherwise '
                                    f'than in its lines:\n{touched.rstrip()}'))
        for sequence, where in sorted(sequences.items()):
            shutil.rmtree(trial, ignore_errors=True)
            shutil.copytree(original, trial, symlinks=True)
            for index, patch in enumerate(sequence):
                applying = subprocess.run(['git', 'apply', '-v', patch], cwd=trial, env=self.env, text=True,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
                offsets = [line for line in applying.stdout.splitlines() if '(offset ' in line]
                after = f' after {", ".join(sequence[:index])}' if index else ''
                if applying.returncode != 0:
                    self.faults.append((*where, f'{patch} does not apply to {PROGRAM_SOURCE}{after}:\n'
                                        f'{applying.stdout.rstrip()}'))
                    break
                if offsets:
                    self.faults.append((*where, f'{patch} applies only at an offset, so its hunk headers name the '
                                        'wrong lines:\n' + '\n'.join(offsets)))
        shutil.rmtree(trial, ignore_errors=True)

    def make_bins(self):
        """For each compiler, a folder for the front of PATH in which g++ and
        the compiler's own name run it, by its full path, which is how GCC
        finds its own parts, and which names it as it names itself. With
        --windows, the compiler builds NAME.exe, statically, and NAME runs it
        under Wine."""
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
            for name in {STAND_IN, compiler}:
                (folder / name).write_text(script)
                (folder / name).chmod(0o755)

    def make_learners(self, original):
        """A learner's folder for each compiler, which each block's folder
        copies: the last one checked out with Windows line ends, as Git for
        Windows does; in each, a change to the program is staged."""
        for compiler in self.options.compilers:
            folder = self.work / 'learner' / compiler
            if compiler == self.options.compilers[-1]:
                self.git('clone', '-q', '-c', 'core.autocrlf=true', str(original), str(folder))
            else:
                shutil.copytree(original, folder, symlinks=True)
            with open(folder / PROGRAM_SOURCE, 'a', encoding='utf-8') as file:
                file.write(STAGED_CHANGE)
            self.git('add', PROGRAM_SOURCE, cwd=folder)

    def start_wine(self):
        """Wine's prefix, made or brought up to date, and one server for all
        the blocks, with Wine's background programs, started here so that
        ending a block's processes leaves them be."""
        Path(self.env['WINEPREFIX']).mkdir(parents=True, exist_ok=True)
        # Wine's background programs keep what they inherit open: a file, not a pipe, takes what Wine says.
        log = self.work / 'wine.log'
        with open(log, 'wb') as output:
            subprocess.run(['wineserver', '-p'], env=self.env, check=False, stdin=subprocess.DEVNULL, stdout=output,
                           stderr=output)
            started = subprocess.run(['wine', 'cmd', '/c', 'exit'], env=self.env, check=False, timeout=300,
                                     stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        if started.returncode != 0:
            raise SystemExit('README examples: Wine did not start:\n' + log.read_text(errors='replace'))

    def job(self, block, compiler, number):
        """Runs a block in a learner's folder of its own; returns its status,
        what it printed, the commands that started, and how the folder then
        differs from its commit."""
        home = self.work / 'jobs' / str(number)
        folder = home / 'learner'
        shutil.copytree(self.work / 'learner' / compiler, folder, symlinks=True)
        started = home / 'started'
        started.write_text('')
        note = f'printf \'%s\\n\' "$BASH_COMMAND" >>{shlex.quote(str(started))}'
        (home / 'block.sh').write_text(f'set -o pipefail\ntrap {shlex.quote(note)} DEBUG\n{block.text}\n')
        env = dict(self.env, PATH=f'{self.work / "bin" / compiler}:{self.env["PATH"]}')
        left = self.deadline - time.monotonic()
        status, raw = run([shutil.which('bash'), str(home / 'block.sh')], folder, env, min(left, BLOCK_LIMIT),
                          terminal=not self.options.windows)
        changed = [] if self.options.windows else self.left_in(folder, block)
        commands = started.read_text().splitlines()
        shutil.rmtree(home)
        return status, raw, commands, changed

    def left_in(self, folder, block):
        """How a learner's folder differs from its commit, beyond the change a
        patch makes to the program's file and the programs the block builds:
        its HEAD, a change staged or elsewhere, a flag that hides one, a file
        git does not track."""
        found, short = [], []
        for line in self.git('status', '--porcelain=v2', '--branch', '--untracked-files=all', '--ignored',
                             cwd=folder, check=False).splitlines():
            fields = line.split(' ')
            if fields[:2] == ['#', 'branch.oid'] and fields[2] != self.head:
                found.append(f'HEAD is {fields[2]}, not the clone\'s commit')
            elif fields[0] in ('?', '!'):
                short.append(f'{fields[0] * 2} {line[2:]}')
            elif fields[0] != '#':  # a change: its two letters, as git status --short shows them
                short.append(f'{fields[1].replace(".", " ")} {line.split(" ", 8 if fields[0] == "1" else 9)[-1]}')
        found += [line for line in short
                  if line != f' M {PROGRAM_SOURCE}' and not (line[:3] in ('!! ', '?? ') and line[3:] in block.programs)]
        flagged = [line for line in self.git('ls-files', '-v', cwd=folder, check=False).splitlines()
                   if not line.startswith('H ')]
        return found + [f'flagged in the index: {" ".join(flagged)}'] * bool(flagged)

    def judge(self, block, label, result):
        """What is wrong with a block's run, as report lines."""
        if result is None:
            return [f"  {label}: not run, the run's deadline had passed"]
        if result[0] == 'failed':
            return [f'  {label}: the check failed:'] + [f'    {line}' for line in result[1].splitlines()]
        status, raw, started, changed = result[1]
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
        if changed:
            report += [f'  {label}: its folder is not as its commit, but for the change to the program\'s file '
                       'and the programs it builds:'] + [f'    {line}' for line in changed]
        return report

    def update_output(self, page, block, result):
        """With --update, what a block printed goes into its output block,
        each line that still matches kept as the page has it."""
        if block.verb != 'in' or result is None or result[0] != 'done':
            return
        text, bad = shown_output(result[1][1])
        seen = matching(block.output, lines_of(text.decode('utf-8', 'replace')))
        if bad or seen == block.output:
            return
        if block.output_lines is None:
            self.faults.append((page.shown, block.line, '--update writes only output blocks at the top level'))
            return
        page.updates.append((*block.output_lines, ''.join(f'{line}\n' for line in seen)))
        block.output = seen

    def chosen(self, page, block):
        """Whether the run takes the block: one its filters keep, and with
        --windows, one a learner on Windows runs, as its cmd line."""
        return kept(self.options, page, block) and (not self.options.windows or block.cmd is not None)

    def run_all(self):
        """Runs the chosen blocks, and prints a line for each, in the pages'
        order, as soon as it and those before it are done. Returns the
        number of blocks that failed and the number that ran."""
        options = self.options
        original = self.make_original()
        self.check_patches(original)
        self.make_bins()
        self.make_learners(original)
        if options.windows:
            self.start_wine()
        blocks = [(page, block) for page in self.pages for block in page.blocks if self.chosen(page, block)]
        used = {id(block): options.compilers if options.windows else block.only or options.compilers
                for _, block in blocks}
        jobs = [(block, compiler) for _, block in blocks for compiler in used[id(block)]]
        what = 'built for Windows and run under Wine' if options.windows else 'unless a block names others'
        print(f'README examples: {len(blocks)} blocks of {len({page.shown for page, _ in blocks})} pages, each '
              f'with {" ".join(options.compilers)}, {what}, {options.jobs} at a time', flush=True)
        results, running, waiting, printed, failed = {}, {}, list(enumerate(jobs)), 0, 0
        while waiting or running:
            while waiting and len(running) < options.jobs:
                number, (block, compiler) = waiting.pop(0)
                if self.deadline <= time.monotonic():
                    results[number] = None
                    continue
                pid, fd = forked(lambda block=block, compiler=compiler, number=number:
                                 self.job(block, compiler, number))
                running[fd] = (pid, number, bytearray())
            for fd in select.select(list(running), [], [])[0] if running else ():
                pid, number, data = running[fd]
                if read_some(fd, data):
                    continue
                os.close(fd)
                os.waitpid(pid, 0)
                del running[fd]
                results[number] = pickle.loads(data) if data else ('failed', 'it ended with no result')
            # The blocks whose runs are all done, in order.
            while printed < len(blocks):
                page, block = blocks[printed]
                numbers = [number for number, job in enumerate(jobs) if job[0] is block]
                if any(number not in results for number in numbers):
                    break
                printed += 1
                problems = []
                for number in numbers:
                    if options.update and number == numbers[0]:
                        self.update_output(page, block, results[number])
                    problems += self.judge(block, jobs[number][1], results[number])
                failed += bool(problems)
                compilers = ' '.join(jobs[number][1] for number in numbers)
                print(f'not ok {printed} - {page.shown}:{block.line} {block.name}\n' + '\n'.join(problems)
                      if problems else f'ok {printed} - {page.shown}:{block.line} {block.name} ({compilers})',
                      flush=True)
        return failed, len(blocks)


def write_updates(pages, options):
    """With --update, each page's new patches and outputs, from its last
    line up, so that the lines of those above stay where they were read."""
    for page in pages:
        page.updates += [(*lines, ''.join(f'{line}\n' for line in cmd_output(block)))
                         for block, lines, body in page.cmd_outputs * options.update
                         if lines and body != cmd_output(block)]
        for first, last, text in sorted(page.updates, reverse=True):
            page.lines[first - 1:last] = text.splitlines(keepends=True)
            print(f'updated: {page.shown}:{first}')
        if page.updates:
            written = page.path.with_name(page.path.name + '.new')
            written.write_text(''.join(page.lines), encoding='utf-8')
            written.replace(page.path)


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


# --- The pages' lines on other systems, from a plan -------------------------------------------


def write_plan(pages, options, file):
    """Writes each run block that the filters keep: its line, the status it
    must end with, the compilers it names, its cmd line, and the program's
    lines it prints, for --cmd-run and --sh-run on systems the check does
    not run on."""
    plan = [{'page': page.shown, 'line': block.line, 'name': block.name, 'command': block.text,
             'status': block.status, 'compilers': block.only, 'cmd': block.cmd,
             'output': [line for line in block.output or () if line != PAGE_PAUSE]}
            for page in pages for block in page.blocks
            if kept(options, page, block)]
    Path(file).write_text(json.dumps(plan, indent=1, ensure_ascii=False) + '\n', encoding='utf-8')
    print(f'README examples: {len(plan)} blocks, {sum(bool(entry["cmd"]) for entry in plan)} with a cmd line, '
          f'written to {file}')


def run_plan(options, root):
    """Runs the plan's lines, each in the clone as a learner pastes it, one
    after the other. --cmd-run: each cmd line in cmd, as at a Developer
    Command Prompt, compared with the page: cl's line for the file, then the
    program's lines. --sh-run: each line that names no compiler with bash,
    which must succeed or fail as the page's does (the words of another
    system's compiler and interpreter are its own); with --macos, with
    -std=c++11 after g++ where the line gives no -std=, as the setup page
    tells a macOS user."""
    plan, failed = json.loads(Path(options.cmd_run or options.sh_run).read_text(encoding='utf-8')), 0
    plan = [entry for entry in plan if entry['cmd']] if options.cmd_run else \
        [entry for entry in plan if not entry['compilers']]
    for number, entry in enumerate(plan, 1):
        if options.cmd_run:
            command = ['cmd', '/d', '/c', entry['cmd']]
        else:
            line = entry['command']
            if options.macos and '-std=' not in line:
                line = line.replace(f' {STAND_IN} ', f' {STAND_IN} -std=c++11 ')
            command = ['bash', '-c', f'set -o pipefail\n{line}']
        ran = subprocess.run(command, cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, check=False)
        got = lines_of(ran.stdout.decode('utf-8', 'replace').replace('\r\n', '\n'))
        if options.cmd_run:
            report = difference([CL_SOURCE_LINE] + entry['output'], without_pause([PAGE_PAUSE], got)[1],
                                entry['page'], 'cmd') or []
            if ran.returncode != 0:
                report = [f'  cmd: status {ran.returncode}, not 0'] + report + [f'    {part}' for part in got]
        else:
            report = [f'  bash: status {ran.returncode}, where the page\'s is {entry["status"]}: `{line}`'] + [
                f'    {part}' for part in got] if (ran.returncode == 0) != (entry['status'] == 0) else []
        failed += bool(report)
        print(f'{"not ok" if report else "ok"} {number} - {entry["page"]}:{entry["line"]} {entry["name"]}',
              *report, sep='\n', flush=True)
    subprocess.run(['git', 'checkout', 'HEAD', '--', PROGRAM_SOURCE], cwd=root, check=True)
    print(f'README examples: {failed} of {len(plan)} failed' if failed else
          f'README examples: all {len(plan)} as the pages show them' if plan else 'README examples: none to run')
    return 1 if failed or not plan else 0


# --- Main -------------------------------------------------------------------------------------


def cores():
    """The cores this process may use (Linux), or the machine's."""
    return len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count() or 1


def arguments():
    parser = argparse.ArgumentParser(prog='tests/readme.py', description=__doc__.split('\n\n')[0])
    parser.add_argument('--folder', type=Path, help="where the run's folders go (default: build/readme)")
    parser.add_argument('--compilers', help='the compilers each block runs with (default: g++ clang++ clang++-19)')
    parser.add_argument('--jobs', '-j', type=int, default=cores(),
                        help='how many runs at a time (default: the cores this process may use)')
    parser.add_argument('--root', type=Path, help='the clone whose pages and files are read (default: this one)')
    parser.add_argument('--windows', action='store_true', help='the blocks that have a cmd line, under Wine')
    parser.add_argument('--update', action='store_true', help='write patches and outputs into the pages')
    parser.add_argument('--any-machine', action='store_true', help="run on any machine, for the check's own tests")
    parser.add_argument('--most-words', type=int, default=2000, help='words of prose a lesson page may have')
    parser.add_argument('--most-runs', type=int, default=8, help='in and check blocks a lesson page may have')
    parser.add_argument('--plan', metavar='FILE', help='write the run blocks, their cmd lines and outputs to FILE')
    parser.add_argument('--cmd-run', metavar='FILE', help="run a plan's cmd lines in cmd")
    parser.add_argument('--sh-run', metavar='FILE', help="run a plan's lines with bash, comparing their status")
    parser.add_argument('--macos', action='store_true', help='with --sh-run, add -std=c++11 as a macOS user does')
    parser.add_argument('filters', nargs='*', metavar='FILTER', help='run the blocks whose "PAGE NAME" holds one')
    options = parser.parse_args()
    # A Windows run leaves the interpreter's line out, so it cannot write pages.
    if options.windows and options.update:
        parser.error('--windows and --update do not go together')
    if options.jobs < 1:
        parser.error('--jobs is 1 or more')
    root = (options.root or Path(__file__).resolve().parent.parent).resolve()
    options.folder = (options.folder or root / 'build' / 'readme').absolute()
    options.compilers = (options.compilers.split() if options.compilers is not None else
                         ['x86_64-w64-mingw32-g++-posix'] if options.windows else LINUX_COMPILERS)
    if not options.compilers:
        parser.error('--compilers names no compiler')
    # The words that may name a compiler in a block: each under test, by its
    # own name, and the stand-in for them all; with --windows, those of the
    # Linux runs.
    linux = LINUX_COMPILERS if options.windows else options.compilers
    options.names = {STAND_IN} | set(linux)
    try:
        options.deadline = float(os.environ.get('README_TEST_DEADLINE', '480'))
    except ValueError:
        parser.error(f'README_TEST_DEADLINE is not a number of seconds: {os.environ["README_TEST_DEADLINE"]}')
    return options, root


def not_run(why):
    print(f'README examples not run: {why}', flush=True)
    return 1 if os.environ.get('README_TEST_REQUIRED') else 77


def read_pages(options, root):
    """Every page, read; prints each fault of their form, and returns the
    pages and the number of faults."""
    cmark = shutil.which('cmark-gfm')
    pages = find_pages(root, options.files)
    for page in pages:
        if MARKDOWN.fullmatch(page.shown):  # the others are refused, unread
            PageReader(page, options, root).read(cmark)
    faults = sorted((page.shown, line, message) for page in pages for line, message in page.faults)
    for page, line, message in faults:
        print(f'{page}:{line}: {message}', flush=True)
    return pages, len(faults)


def main():
    options, root = arguments()
    if options.cmd_run or options.sh_run:
        return run_plan(options, root)
    if not sys.platform.startswith('linux'):
        return not_run(f'the examples are Linux commands, and this is {sys.platform}')
    tools = ['git', 'bash', 'cmark-gfm'] + options.compilers * (not options.plan)
    missing = [tool for tool in tools + ['wine', 'wineserver'] * options.windows if not shutil.which(tool)]
    if missing:
        return not_run(f'missing {" ".join(missing)}')
    if subprocess.run(['git', '-C', str(root), 'rev-parse'], capture_output=True, check=False).returncode:
        return not_run(f'{root} is not a git clone')
    listed = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard'], cwd=root,
                            check=True, capture_output=True).stdout
    options.files = {name for name in os.fsdecode(listed).split('\0')
                     if (root / name).is_file() or (root / name).is_symlink()}
    pages, faults = read_pages(options, root)
    if options.plan:
        if faults:
            return 1
        write_plan(pages, options, options.plan)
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
        runner = Runner(options, root, pages, work)
        failed, ran = runner.run_all()
        for page, line, message in runner.faults:
            print(f'{page}:{line}: {message}', flush=True)
        faults += len(runner.faults)
        if not options.windows:
            write_updates(pages, options)
        if faults or failed:
            print(f'README examples: {faults} fault{"s" * (faults != 1)} in the pages, {failed} of {ran} blocks '
                  'failed')
        elif not ran:
            print('README examples: no block was run' + ' that the filters keep' * bool(options.filters))
        else:
            print(f'README examples: all {ran} as the pages show them')
        status = 1 if faults or failed or not ran else 0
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
