// c
/* package no.such; */
package  org . x ;
class B {}
