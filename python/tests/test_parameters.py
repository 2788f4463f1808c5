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


def test_the_programs_reading_rules_apply():
    # A leading blank line makes every entry fail: all zero, as the program reads it.
    p = quavel.Parameters.from_text("\nNROW = 6\nNCOLUMN = 6\n")
    assert p.to_dict() == dict.fromkeys(p.to_dict(), 0)
    # Values wrap modulo 2^32, N too.
    p = quavel.Parameters.from_text("NROW=4294967297\nNCOLUMN=65536\n")
    assert (p.NROW, p.NCOLUMN, p.A) == (1, 65536, 0)
    wide = quavel.Parameters.from_text("NROW=65536\nNCOLUMN=65536\n")
    assert wide.N == 0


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
    process = lab("run", missing, "--seed", 1, check=False)
    assert process.returncode == 2
    assert process.stderr.decode().startswith("quavel-lab: %s\n" % error.value)
    # A directory cannot be read as a parameter file either.
    with pytest.raises(FileNotFoundError, match="cannot read the parameter file"):
        quavel.Parameters.from_file(tmp_path)


def test_numpy_integers_stand_for_ints():
    import numpy as np
    assert quavel.Parameters(A=np.int64(2), board=(np.int32(8), 8)) == quavel.Parameters(A=2, board=(8, 8))
    assert quavel.run(quavel.Parameters(), np.uint32(3)).text == quavel.run(quavel.Parameters(), 3).text
    with pytest.raises(TypeError):
        quavel.run(quavel.Parameters(), True)
