#!/usr/bin/env python3
# Prints every key of an INI file in file order as "section<TAB>key<TAB>value" lines, read by Python's
# own INI parser: an independent reader of the settings file. Duplicate sections or keys make it fail.
import configparser
import sys

parser = configparser.ConfigParser(interpolation=None, strict=True)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as ini:
    parser.read_file(ini)
lines = []
for section in parser.sections():
    for key, value in parser[section].items():
        lines.append(f"{section}\t{key}\t{value}\n")
sys.stdout.buffer.write("".join(lines).encode("utf-8"))
