"""Faults already known and being mended elsewhere, one entry each.

Each hardening run checks `pending(n)` at the one place where fault n would
otherwise stop it, and steps around exactly that case. Once a fault is mended,
its entry goes and the runs exercise the case in full.
"""

PENDING_FAULTS = {
    1: "fonts used after TTF_Quit/close: quit() or __init__ re-entered from a file "
       "object's read(), or font.quit() on one thread while another renders or opens",
    2: "outline or point sizes SDL_ttf cannot represent (outline 2**31-1 crashes render)",
}


def pending(number):
    return number in PENDING_FAULTS
