import pickle

import pytest

import quavel


def test_file_keywords_text_and_pickle_agree(config):
    from_file = quavel.Parameters.from_file(config)
    with open(config, "rb") as f:
        from_bytes = quavel.Parameters.from_text(f.read())
    keywords = quavel.Parameters(NROW=6, NCOLUMN=6, A=1, UTP=3, LTP=-3, UMAX=10, UMIN=-10, CHECKER=10,
                                 CHECK_MAX=2000)
    assert from_file == from_bytes == keywords == quavel.Parameters()
    assert hash(from_file) == hash(keywords)
    assert pickle.loads(pickle.dumps(from_file)) == from_file
    # str() is a parameter file that reads back as the same parameters.
    assert quavel.Parameters.from_text(str(from_file)) == from_file
    assert from_file.N == 36 and from_file.board == (6, 6)
    assert repr(from_file).startswith("quavel.Parameters(NROW=6, NCOLUMN=6, A=1, UTP=3, LTP=-3,")


def test_board_replace_and_inequality():
    p = quavel.Parameters(board=(10, 6), UTP=2)
    assert (p.NROW, p.NCOLUMN, p.N, p.UTP) == (10, 6, 60, 2)
    assert quavel.Parameters(board="10x6", UTP=2) == p
    q = p.replace(board=(8, 8))
    assert (q.NROW, q.NCOLUMN, q.N, q.UTP) == (8, 8, 64, 2)
    assert q != p and p.replace(A=2) != p and p.replace(UTP=2) == p
    assert p.to_dict()["NROW"] == 10 and list(p.to_dict()) == ["NROW", "NCOLUMN", "A", "UTP", "LTP", "UMAX",
                                                                  "UMIN", "CHECKER", "CHECK_MAX"]


def test_the_programs_reading_rules_apply_as_read():
    # A leading blank line makes every entry fail: all zero, as the program reads it.
    p = quavel.Parameters.from_text("\nNROW = 6\nNCOLUMN = 6\n", as_read=True)
    assert p.to_dict() == dict.fromkeys(p.to_dict(), 0)
    # Values wrap modulo 2^32, N too.
    p = quavel.Parameters.from_text("NROW=4294967297\nNCOLUMN=65536\n", as_read=True)
    assert (p.NROW, p.NCOLUMN, p.A) == (1, 65536, 0)
    wide = quavel.Parameters.from_text("NROW=65536\nNCOLUMN=65536\n", as_read=True)
    assert wide.N == 0


TYPICAL = ("NROW      = 6\nNCOLUMN   = 6\nA         = 1\nUTP       = 3\nLTP       = -3\nUMAX      = 10\n"
           "UMIN      = -10\nCHECKER   = 10\nCHECK_MAX = 2000\n")


@pytest.mark.parametrize("text, finding", [
    ("# 6x6 study\n" + TYPICAL, "<text>:1: a comment line '# 6x6 study': the format has no comments"),
    (TYPICAL.replace("NROW      = 6", "nrow = 6"), "<text>:1: 'nrow' is not a key: keys are written in capitals"),
    (TYPICAL.replace("UTP       = 3", "UTP: 3"), "<text>:4: expected '=' after UTP, found ': 3'"),
    (" " + TYPICAL, "<text>:1: white space before the key"),
    (TYPICAL.replace("CHECKER   = 10", "CHECKER = 10  # every 10"), "<text>:9: the program reads CHECK_MAX as 0, not 2000"),
    (TYPICAL.replace("NROW      = 6", "NROW = 4294967302"), "<text>:1: NROW = 4294967302 is not a whole number in 32 bits"),
    ("NROW=4294967297\nNCOLUMN=65536\n", "<text>:2: the file ends without A (the program reads 0)"),
])
def test_text_that_breaks_the_format_is_a_value_error_unless_as_read(text, finding):
    with pytest.raises(ValueError) as error:
        quavel.Parameters.from_text(text)
    assert "\n  " + finding in str(error.value)
    assert str(error.value).endswith("; as_read=True runs with that reading.")
    assert quavel.Parameters.from_text(text, as_read=True) == quavel.Parameters.from_text(text.encode(), as_read=True)


def test_a_file_that_breaks_the_format_has_the_labs_message(lab, tmp_path):
    path = tmp_path / "study.cfg"
    path.write_text("# 6x6 study\n" + TYPICAL)
    with pytest.raises(ValueError) as error:
        quavel.Parameters.from_file(path)
    process = lab("batch", path, "--seeds", "0..3", check=False)
    assert process.returncode == 1
    # The same findings; only the way to accept the program's reading differs.
    assert process.stderr.decode() == "quavel-lab: %s\n" % str(error.value).replace("as_read=True", "--as-read")
    as_read = quavel.Parameters.from_file(path, as_read=True)
    assert as_read.to_dict() == dict.fromkeys(as_read.to_dict(), 0)


@pytest.mark.parametrize("keywords, message", [
    (dict(A=2**31), "A = 2147483648 is not a whole number in 32 bits"),
    (dict(UMIN=-2**31 - 1), "UMIN = -2147483649 is not a whole number in 32 bits"),
    (dict(board=(0, 6)), "bad board '0x6': both sides need at least one square"),
    (dict(board="6by6"), "bad board '6by6': expected WIDTHxHEIGHT such as 10x6 (10 squares wide, 6 high)"),
    (dict(board=(65536, 65536)), "bad board '65536x65536': more than 2147483647 squares"),
    (dict(board=(6, 6), NROW=6), "board and NROW or NCOLUMN both choose the board: give one of them"),
])
def test_bad_values_are_value_errors(keywords, message):
    with pytest.raises(ValueError) as error:
        quavel.Parameters(**keywords)
    assert str(error.value) == message


def test_unknown_key_and_wrong_type_are_type_errors():
    with pytest.raises(TypeError, match="unexpected keyword 'UTPX'"):
        quavel.Parameters(UTPX=3)
    with pytest.raises(TypeError):
        quavel.Parameters(A=1.5)


def test_missing_file_is_file_not_found_with_the_labs_message(lab, tmp_path):
    missing = tmp_path / "absent.cfg"
    with pytest.raises(FileNotFoundError) as error:
        quavel.Parameters.from_file(missing)
    assert str(error.value).endswith("': No such file or directory")
    process = lab("run", missing, "--seed", 1, check=False)
    assert process.returncode == 1
    assert process.stderr.decode() == "quavel-lab: %s\n" % error.value
    # A directory cannot be read as a parameter file either.
    with pytest.raises(FileNotFoundError, match="cannot read the parameter file .*: Is a directory"):
        quavel.Parameters.from_file(tmp_path)


def test_numpy_integers_stand_for_ints():
    import numpy as np
    assert quavel.Parameters(A=np.int64(2), board=(np.int32(8), 8)) == quavel.Parameters(A=2, board=(8, 8))
    assert quavel.run(quavel.Parameters(), np.uint32(3)).text == quavel.run(quavel.Parameters(), 3).text
    with pytest.raises(TypeError):
        quavel.run(quavel.Parameters(), True)
