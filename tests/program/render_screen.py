#!/usr/bin/python3
"""Renders a caller's byte stream (standard input) on an 80x25 terminal and
prints the screen's 25 rows."""
import sys

import pyte

screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)
stream.feed(sys.stdin.buffer.read())
for row in screen.display:
    print(row)
