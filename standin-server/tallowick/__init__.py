"""Stand-in for the Tallowick assistant server.

It speaks the part of the server's contract that the desktop program relies
on (see main.py and dunmarrow/bridge.py), using the standard library only.
"""

__version__ = "1.27.5"
