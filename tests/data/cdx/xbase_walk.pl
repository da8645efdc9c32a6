#!/usr/bin/perl
# Walks one tag of a compound index with XBase::Index (an independent reader)
# and prints every entry in index order as "<key in hex> <record number>".
# Usage: xbase_walk.pl FILE.cdx TAG
use strict;
use warnings;
use XBase::Index;

my ($file, $tag) = @ARGV;
die "usage: $0 FILE.cdx TAG\n" unless defined $tag;
my $index = XBase::Index->new($file, tag => $tag, type => 'C')
  or die "cannot open $file tag $tag: " . XBase::Index->errstr;
$index->prepare_select or die $index->errstr;
while (my ($key, $rec) = $index->fetch) {
  print unpack("H*", $key), " $rec\n";
}
