"""Runs the module's tests with pytest, passing on its arguments; exits 77,
which CTest counts as skipped, where pytest is not installed."""
import sys

try:
    import pytest
except ImportError:
    print("skipped: pytest not found for", sys.executable)
    sys.exit(77)

sys.exit(pytest.main(sys.argv[1:]))
